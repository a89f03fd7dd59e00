// The in-memory store against a plain map, and its snapshots while the store moves on.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "modules/storage/keyvalue/KvStore.h"
#include "modules/storage/keyvalue/KvStoreFile.h"
#include "testkit/KvTestFiles.h"

namespace HalvotraWindows {
namespace {

using KvTesting::EntriesOf;
using KvTesting::Fill;

KvEntries SnapshotEntries(const KvStore::Snapshot& snapshot) {
    KvEntries entries;
    size_t records = 0;
    snapshot.ForEachRecord([&](const char* record, size_t bytes) {
        const KvRecordView view = ViewKvRecord(record);
        EXPECT_EQ(bytes, view.bytes);
        entries.emplace(std::string(view.key), std::string(view.value));
        ++records;
    });
    EXPECT_EQ(records, snapshot.Count());
    return entries;
}

bool LoadBytes(KvStore& store, const std::string& bytes) {
    std::unique_ptr<char[]> copy(new char[bytes.size() + 1]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    return store.Load(std::move(copy), bytes.size());
}

// Keys of many lengths (shared prefixes included) over a small set, so that keys come back often.
std::string RandomKey(std::mt19937& random) {
    const unsigned n = random() % 3000;
    return std::string(n % 23, static_cast<char>('a' + n % 7)) + std::to_string(n);
}

// One random change, applied to both.
void RandomChange(std::mt19937& random, KvStore& store, KvEntries& expected) {
    const unsigned what = random() % 100;
    const std::string key = RandomKey(random);
    if (what < 60) {
        const std::string value(random() % 40, static_cast<char>('A' + random() % 26));
        store.Set(key, value);
        expected[key] = value;
    } else if (what < 99) {
        EXPECT_EQ(store.Erase(key), expected.erase(key) == 1) << key;
    } else {
        store.Clear();
        expected.clear();
    }
}

TEST(KvStoreTest, MatchesAMapThroughRandomChanges) {
    std::mt19937 random(11);
    KvStore store;
    KvEntries expected;
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 5000; ++i) RandomChange(random, store, expected);
        ASSERT_EQ(store.Size(), expected.size()) << round;
        ASSERT_EQ(EntriesOf(store), expected) << round;
        for (int i = 0; i < 200; ++i) {
            const std::string key = RandomKey(random);
            EXPECT_EQ(store.Contains(key), expected.contains(key)) << key;
        }
    }
}

TEST(KvStoreTest, ASnapshotKeepsWhatItSawWhileTheStoreMovesOn) {
    std::mt19937 random(5);
    // Starts from a loaded file, so that records in the file's bytes are let go of as well.
    KvEntries expected;
    for (int i = 0; i < 4000; ++i) expected[RandomKey(random)] = "loaded " + std::to_string(i);
    KvStore store;
    ASSERT_TRUE(LoadBytes(store, EncodeKvStore(expected)));
    for (int round = 0; round < 30; ++round) {
        const KvEntries seen = expected;
        const KvStore::Snapshot snapshot = store.BeginSnapshot();
        const int changes = round % 3 == 0 ? 20 : 8000;
        for (int i = 0; i < changes; ++i) RandomChange(random, store, expected);
        // Fresh allocations now would reuse any memory wrongly freed under the snapshot.
        KvStore other;
        for (int i = 0; i < 2000; ++i) other.Set(RandomKey(random), std::string(30, '#'));
        ASSERT_EQ(SnapshotEntries(snapshot), seen) << round;
        ASSERT_EQ(EntriesOf(store), expected) << round;
        store.EndSnapshot();
        ASSERT_EQ(EntriesOf(store), expected) << round;
    }
}

TEST(KvStoreTest, ASnapshotOutlivesTheFileBytesAndAClear) {
    const KvEntries loaded = {{"a", "1"}, {"b", "2"}, {"c", std::string(100, '3')}};
    KvStore store;
    ASSERT_TRUE(LoadBytes(store, EncodeKvStore(loaded)));
    {
        const KvStore::Snapshot snapshot = store.BeginSnapshot();
        // Every loaded record replaced: nothing in the store needs the file's bytes any more.
        for (const auto& [key, value] : loaded) store.Set(key, "new");
        EXPECT_EQ(SnapshotEntries(snapshot), loaded);
        // The three records freed one at a time (the shards are kept to copy into), the file's
        // bytes in bulk.
        KvStore::Retired retired = store.EndSnapshot();
        KvStore::Retired bulk;
        int calls = 0;
        for (bool done = false; !done; ++calls) {
            size_t budget = 1;
            done = retired.FreeSome(budget, bulk);
        }
        EXPECT_EQ(calls, 3);
        EXPECT_FALSE(bulk.empty());
    }
    const KvEntries replaced = {{"a", "new"}, {"b", "new"}, {"c", "new"}};
    const KvStore::Snapshot snapshot = store.BeginSnapshot();
    store.Clear();
    store.Set("after", "clear");
    EXPECT_EQ(SnapshotEntries(snapshot), replaced);
    KvStore::Retired retired = store.EndSnapshot();
    EXPECT_FALSE(retired.empty());
    EXPECT_EQ(EntriesOf(store), (KvEntries{{"after", "clear"}}));
}

TEST(KvStoreTest, LoadsTheFirstOfTwoRecordsAndNothingOfADamagedFile) {
    KvStore store;
    const std::string twice =
        EncodeKvStore({{"k", "first"}}).substr(0, 4) + std::string("\x02\0\0\0", 4) +
        EncodeKvStore({{"k", "first"}}).substr(8) + EncodeKvStore({{"k", "second"}}).substr(8);
    ASSERT_TRUE(LoadBytes(store, twice));
    EXPECT_EQ(EntriesOf(store), (KvEntries{{"k", "first"}}));

    KvEntries many;
    for (int i = 0; i < 20000; ++i) many["key" + std::to_string(i)] = std::to_string(i);
    const std::string bytes = EncodeKvStore(many);
    KvStore large;
    ASSERT_TRUE(LoadBytes(large, bytes));
    EXPECT_EQ(EntriesOf(large), many);
    KvStore cut;
    EXPECT_FALSE(LoadBytes(cut, bytes.substr(0, bytes.size() - 1)));
    EXPECT_EQ(cut.Size(), 0u);
    EXPECT_TRUE(EntriesOf(cut).empty());
}

TEST(KvStoreTest, WalksKeysInByteOrder) {
    const std::string keys[] = {
        "",
        std::string(1, '\0'),
        "a",
        std::string("a\0", 2),
        "ab",
        "\xFF",
        "\x7F",
        "0123456789abcdefA",  // ties over the first sixteen bytes
        "0123456789abcdef",
        "0123456789abcdef\xFF",
        "0123456789abcdeg",
        "0123456789abcdefA\0",
    };
    KvStore store;
    std::map<std::string, std::string> expected;
    for (const std::string& key : keys) {
        store.Set(key, "v" + key);
        expected[key] = "v" + key;
    }
    std::map<std::string, std::string>::const_iterator next = expected.begin();
    store.ForEachSorted([&](std::string_view key, std::string_view value) {
        ASSERT_NE(next, expected.end());
        EXPECT_EQ(key, next->first);
        EXPECT_EQ(value, next->second);
        ++next;
    });
    EXPECT_EQ(next, expected.end());
}

}  // namespace
}  // namespace HalvotraWindows
