// RNWinKV driven the way JavaScript drives it. The stores are process-wide, so every test uses
// store names of its own in one folder of this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/AppFolders.h"
#include "common/Handles.h"
#include "common/Text.h"
#include "modules/storage/keyvalue/KeyValueModule.h"
#include "modules/storage/keyvalue/KvState.h"
#include "modules/storage/keyvalue/KvStoreIo.h"
#include "tests/kv/KvFolderTest.h"
#include "testkit/KvTestFiles.h"
#include "testkit/TestRuntime.h"

namespace HalvotraWindows {
namespace {

using namespace KvTesting;
using namespace Testing;

constexpr wchar_t kFolderTag[] = L"kvmodule";

class KvModuleTest : public KvFolderTest<kFolderTag> {
protected:
    KvEntries GetAll(const std::string& store) {
        const json all = rt.CallSync("RNWinKV", "getAllSync", json::array({store}));
        KvEntries entries;
        for (const auto& [key, value] : all.items()) entries[key] = value.get<std::string>();
        return entries;
    }

    void Set(const std::string& store, const std::string& key, const std::string& value) {
        rt.Call("RNWinKV", "set", json::array({store, key, value}));
    }

    // What a fresh process over the same folder reads from the stores.
    static std::string Dump(const std::vector<std::string>& stores) {
        std::wstring arguments = L"\"" + folder + L"\" dump";
        for (const std::string& store : stores) arguments += L" " + Utf8ToWide(ToHex(store));
        return RunBesideMe(L"kv_probe.exe", arguments);
    }

    // Makes the writer run a pass that ends with the given store, and waits for it: every store
    // dirty before this call is written in that pass or an earlier one.
    void PassEndingWith(const std::string& lastStore) {
        Set(lastStore, "done", "1");
        rt.Call("RNWinKV", "flush");
        ASSERT_TRUE(WaitForFile(lastStore, {{"done", "1"}}));
    }

    TestRuntime rt;
};

TEST_F(KvModuleTest, StoreNeverWrittenIsEmptyAndGetsNoFile) {
    EXPECT_TRUE(GetAll("never").empty());
    PassEndingWith("never~last");
    EXPECT_FALSE(FileExists(PathOf("never")));
}

TEST_F(KvModuleTest, AnyBytesAnswerAtOnceAndSurviveARestart) {
    const std::string store("r\0\xFF:st\xC3\xA9", 8);
    const KvEntries entries = {
        {std::string("\0k\xC3", 3), std::string("v\0\xFE", 3)},
        {"plain", "text"},
        {"", ""},
    };
    for (const auto& [key, value] : entries) Set(store, key, value);
    EXPECT_EQ(GetAll(store), entries);
    ASSERT_TRUE(WaitForFile(store, entries));

    // A fresh process over the same folder reads the same store back.
    std::string expected = "= " + ToHex(store) + "\n";
    for (const auto& key : std::set<std::string>{"", "plain", std::string("\0k\xC3", 3)}) {
        expected += ToHex(key) + " " + ToHex(entries.at(key)) + "\n";
    }
    EXPECT_EQ(Dump({store}), expected);
}

// Plain paths of these name devices, or pass the length limits of plain paths.
TEST_F(KvModuleTest, StoresNamedLikeDevicesOrVeryLongSurviveARestart) {
    const std::vector<std::string> names = {"aux",
                                            "NUL",
                                            "con.txt",
                                            "Prn",
                                            "com1",
                                            "COM9.log",
                                            "lpt1",
                                            "lpt9.x.y",
                                            "a.",
                                            std::string(236, 'n'),  // the longest name kept whole
                                            "long " + std::string(400, 'L'),
                                            std::string(300, 'L') + ":other"};
    std::string expected;
    for (const std::string& name : names) {
        Set(name, "name", name);
        expected += "= " + ToHex(name) + "\n" + ToHex("name") + " " + ToHex(name) + "\n";
    }
    PassEndingWith("zz-devices-last");
    for (const std::string& name : names) EXPECT_TRUE(FileExists(PathOf(name))) << name;
    EXPECT_EQ(Dump(names), expected);
}

TEST_F(KvModuleTest, RemoveOfAMissingKeyStillRewritesTheStore) {
    Set("rm", "k", "v");
    ASSERT_TRUE(WaitForFile("rm", {{"k", "v"}}));
    ASSERT_TRUE(DeleteFileW(PathOf("rm").c_str()));
    rt.Call("RNWinKV", "remove", json::array({"rm", "missing"}));
    EXPECT_TRUE(WaitForFile("rm", {{"k", "v"}}));
    rt.Call("RNWinKV", "remove", json::array({"rm", "k"}));
    EXPECT_TRUE(WaitForFile("rm", {}));
    EXPECT_TRUE(GetAll("rm").empty());
}

TEST_F(KvModuleTest, ClearNeverReadsTheFile) {
    ASSERT_TRUE(WriteFileBytes(PathOf("cleared"), EncodeKvStore({{"old", "x"}})));
    std::set<std::wstring> reads;
    std::mutex readsMutex;
    SetKvReadObserverForTesting([&](const std::wstring& path) {
        std::lock_guard lock(readsMutex);
        reads.insert(path);
    });
    rt.Call("RNWinKV", "clear", json::array({"cleared"}));
    EXPECT_TRUE(GetAll("cleared").empty());
    GetAll("observed");
    SetKvReadObserverForTesting(nullptr);
    EXPECT_EQ(reads, std::set<std::wstring>{PathOf("observed")});
    EXPECT_TRUE(PumpUntil(
        [&] {
            return FileSize(PathOf("cleared")) == 8 &&
                   ReadFileBytes(PathOf("cleared")) == std::string("HKV1\0\0\0\0", 8);
        },
        10s));
}

TEST_F(KvModuleTest, DamagedFileReadsAsEmptyAndIsKeptAsideOnceByTheNextWrite) {
    const std::string damaged("HKV1\x05\0\0\0\x01\0\0\0kk", 14);
    ASSERT_TRUE(WriteFileBytes(PathOf("damaged"), damaged));
    EXPECT_TRUE(GetAll("damaged").empty());
    Set("damaged", "one", "1");
    EXPECT_TRUE(WaitForFile("damaged", {{"one", "1"}}));
    EXPECT_EQ(ReadFileBytes(KvKeptAsidePath(PathOf("damaged"))), damaged);
    // Kept once: later writes replace the store's own file.
    Set("damaged", "two", "2");
    EXPECT_TRUE(WaitForFile("damaged", {{"one", "1"}, {"two", "2"}}));
    EXPECT_EQ(ReadFileBytes(KvKeptAsidePath(PathOf("damaged"))), damaged);
    EXPECT_FALSE(FileExists(KvKeptAsidePath(PathOf("damaged"), 1)));
}

TEST_F(KvModuleTest, AFileHeldAtFirstUseIsWaitedForThenNeverOverwritten) {
    const std::string original = EncodeKvStore({{"precious", "entry"}});
    ASSERT_TRUE(WriteFileBytes(PathOf("held-short"), original));
    ASSERT_TRUE(WriteFileBytes(PathOf("held-long"), original));
    {
        // A backup holding the file for a moment: the store still gets its entries.
        UniqueFileHandle held(CreateFileW(PathOf("held-short").c_str(), GENERIC_READ, 0, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        std::thread release([&held] {
            Sleep(60);
            held.Reset();
        });
        EXPECT_EQ(GetAll("held-short"), (KvEntries{{"precious", "entry"}}));
        release.join();
    }
    // Held for longer: the store starts empty, and the held file is kept aside, not replaced,
    // once it is let go of.
    UniqueFileHandle held(CreateFileW(PathOf("held-long").c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    EXPECT_TRUE(GetAll("held-long").empty());
    Set("held-long", "new", "1");
    rt.Call("RNWinKV", "flush");
    PumpFor(300ms);
    EXPECT_EQ(FileSize(PathOf("held-long")), static_cast<long long>(original.size()));
    held.Reset();
    EXPECT_TRUE(WaitForFile("held-long", {{"new", "1"}}));
    EXPECT_EQ(ReadFileBytes(KvKeptAsidePath(PathOf("held-long"))), original);
}

// Fails the replace of one store file for longer than one write keeps trying.
class BlockingOps : public KvFileOps {
public:
    BlockingOps(std::wstring target, int failures)
        : m_target(std::move(target)), m_failures(failures) {}
    bool Replace(const std::wstring& from, const std::wstring& to) override {
        if (to == m_target) ++attempts;
        if (to == m_target && m_failures-- > 0) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return false;
        }
        return KvFileOps::Replace(from, to);
    }

    std::atomic<int> attempts{0};  // replaces of the target tried

private:
    std::wstring m_target;
    std::atomic<int> m_failures;
};

// How many times one write tries to replace a held store file before it gives up for a while.
constexpr int kReplaceAttemptsPerWrite = 11;

// Whether the store's last write was blocked and waits for its retry time.
bool WaitingForRetry(const std::string& store) {
    KvState& state = GetKvState();
    std::lock_guard lock(state.mutex);
    return state.retrying.count(KvFileIdentity(KvFileName(store))) > 0;
}

// Tries blocked writes again after a fixed delay while it lives.
struct RetryDelay {
    explicit RetryDelay(std::chrono::milliseconds delay) { SetKvRetryDelayForTesting(delay); }
    ~RetryDelay() { SetKvRetryDelayForTesting({}); }
};

// Restores the writer's own file operations when it goes.
struct FileOpsInUse {
    explicit FileOpsInUse(KvFileOps* ops) { SetKvFileOpsForTesting(ops); }
    ~FileOpsInUse() { SetKvFileOpsForTesting(nullptr); }
};

TEST_F(KvModuleTest, AWriteBlockedPastItsRetriesIsTriedAgainWithoutAnotherChange) {
    BlockingOps ops(PathOf("blocked"), 15);
    SetKvFileOpsForTesting(&ops);
    Set("blocked", "k", "v");
    rt.Call("RNWinKV", "flush");
    const bool written = WaitForFile("blocked", {{"k", "v"}});
    SetKvFileOpsForTesting(nullptr);
    EXPECT_TRUE(written);
}

// A flush is a change not yet written: a store whose held file was let go of is written at once,
// not when its retry comes.
TEST_F(KvModuleTest, AFlushWritesAStoreWaitingForItsRetryAtOnce) {
    const RetryDelay delay(60s);
    BlockingOps ops(PathOf("retry-flush"), kReplaceAttemptsPerWrite);
    const FileOpsInUse inUse(&ops);
    Set("retry-flush", "k", "v");
    rt.Call("RNWinKV", "flush");
    ASSERT_TRUE(PumpUntil([] { return WaitingForRetry("retry-flush"); }, 30s));
    ASSERT_EQ(ops.attempts.load(), kReplaceAttemptsPerWrite);
    rt.Call("RNWinKV", "flush");
    EXPECT_TRUE(WaitForFile("retry-flush", {{"k", "v"}}));
}

// A file held for long is not rewritten over and over: the next write waits for the retry time.
TEST_F(KvModuleTest, AHeldStoreFileIsNotRewrittenBeforeItsRetryTime) {
    const RetryDelay delay(60s);
    BlockingOps ops(PathOf("retry-held"), 1'000'000);
    const FileOpsInUse inUse(&ops);
    Set("retry-held", "k", "v");
    rt.Call("RNWinKV", "flush");
    ASSERT_TRUE(PumpUntil([&] { return ops.attempts.load() >= kReplaceAttemptsPerWrite; }, 30s));
    // Long enough for two more writes' worth of attempts, well short of the retry time.
    PumpFor(3s);
    EXPECT_EQ(ops.attempts.load(), kReplaceAttemptsPerWrite);
    SetKvFileOpsForTesting(nullptr);
    rt.Call("RNWinKV", "flush");
    EXPECT_TRUE(WaitForFile("retry-held", {{"k", "v"}}));
}

TEST_F(KvModuleTest, MissingArgumentsAreEmptyStrings) {
    rt.Call("RNWinKV", "set", json::array());
    EXPECT_EQ(GetAll(""), (KvEntries{{"", ""}}));
    EXPECT_TRUE(WaitForFile("", {{"", ""}}));
    EXPECT_TRUE(FileExists(JoinPath(folder, L".hkv")));
}

// Names that the byte-for-byte file-name rule, or letter case on Windows, once put in one file.
TEST_F(KvModuleTest, NamesThatMetInOneFileStayApartAlsoAfterARestart) {
    const std::vector<std::string> names = {
        "\xE6\x97\xA5\xE6\x9C\xAC",  // "日本"
        "\xE4\xB8\xAD\xE5\x9B\xBD",  // "中国"
        "______",
        "apart/b",
        "apart_b",
        "Apart_b",
        "APART_B",
        std::string(300, 'q') + "A",  // apart beyond the characters kept
        std::string(300, 'q') + "a",
    };
    for (const std::string& name : names) Set(name, "k", name);
    // A clear of one leaves the others alone.
    Set("apart-cleared", "k", "x");
    Set("Apart-cleared", "k", "kept");
    rt.Call("RNWinKV", "clear", json::array({"apart-cleared"}));
    EXPECT_TRUE(GetAll("apart-cleared").empty());
    EXPECT_EQ(GetAll("Apart-cleared"), (KvEntries{{"k", "kept"}}));
    std::string expected;
    for (const std::string& name : names) {
        EXPECT_EQ(GetAll(name), (KvEntries{{"k", name}})) << name;
        expected += "= " + ToHex(name) + "\n" + ToHex("k") + " " + ToHex(name) + "\n";
    }
    PassEndingWith("apart-last");

    // A fresh process over the same folder reads each store back on its own.
    EXPECT_EQ(Dump(names), expected);
    EXPECT_EQ(Dump({"apart-cleared", "Apart-cleared"}),
              "= " + ToHex("apart-cleared") + "\n= " + ToHex("Apart-cleared") + "\n" + ToHex("k") +
                  " " + ToHex("kept") + "\n");
    // One file each, whatever the letter case.
    std::set<std::wstring> lowered;
    for (std::wstring name : ListFolder(folder)) {
        std::transform(name.begin(), name.end(), name.begin(), ::towlower);
        EXPECT_TRUE(lowered.insert(name).second) << WideToUtf8(name);
    }
}

// Files written under the byte-for-byte rule: a name that rule gave the file alone reads it; a
// name it shared with others starts empty and leaves it to the plain name.
TEST_F(KvModuleTest, FilesOfTheEarlierRuleAreReadWhereTheirNameIsUnambiguous) {
    const std::string earlier("HKV1\x01\0\0\0\x01\0\0\0k\x03\0\0\0old", 20);
    for (const wchar_t* file : {L"earlier_one.hkv", L"earlier~42.hkv", L"Earlier_Case.hkv"}) {
        ASSERT_TRUE(WriteFileBytes(JoinPath(folder, file), earlier));
    }
    const KvEntries old = {{"k", "old"}};
    EXPECT_EQ(GetAll("earlier_one"), old);
    EXPECT_EQ(GetAll("earlier:42"), old);
    EXPECT_TRUE(GetAll("earlier/one").empty());
    EXPECT_TRUE(GetAll("earlier one").empty());
    EXPECT_TRUE(GetAll("Earlier_one").empty());
    // Windows opens this file for "earlier_case" as well, and that rule gave both names one store.
    EXPECT_EQ(GetAll("Earlier_Case"), old);
    EXPECT_EQ(GetAll("earlier_case"), old);

    Set("earlier/one", "k", "new");
    PassEndingWith("earlier-last");
    EXPECT_EQ(GetAll("earlier_one"), old);
    EXPECT_EQ(ReadFileBytes(JoinPath(folder, L"earlier_one.hkv")), earlier);
}

// A name with capitals reads the file the byte-for-byte rule gave it, found in exactly its
// spelling, and writes its entries to its own file at once, leaving that file as it was. Windows
// (and Wine) open the same file for the plain name, which the byte-for-byte rule gave the same
// store: from then on the two go apart.
TEST_F(KvModuleTest, ACamelCaseStoreReadsItsFileOfTheEarlierRuleAndWritesItsOwn) {
    const std::string dark("HKV1\x01\0\0\0\x05\0\0\0theme\x04\0\0\0dark", 25);
    const std::wstring legacy = JoinPath(folder, L"userSettings.hkv");
    ASSERT_TRUE(WriteFileBytes(legacy, dark));
    EXPECT_EQ(GetAll("userSettings"), (KvEntries{{"theme", "dark"}}));
    EXPECT_TRUE(WaitForFile("userSettings", {{"theme", "dark"}}));
    EXPECT_EQ(ReadFileBytes(legacy), dark);
    // Nothing else beside them: no temporary or kept-aside file of the earlier name.
    std::vector<std::wstring> files;
    for (const std::wstring& name : ListFolder(folder)) {
        if (name.starts_with(L"user")) files.push_back(name);
    }
    EXPECT_EQ(files, (std::vector<std::wstring>{L"user%53ettings.hkv", L"userSettings.hkv"}));

    // The plain name's write replaces that file, and the store with capitals keeps its entries.
    EXPECT_EQ(GetAll("usersettings"), (KvEntries{{"theme", "dark"}}));
    Set("usersettings", "lang", "en");
    const KvEntries lower = {{"theme", "dark"}, {"lang", "en"}};
    EXPECT_TRUE(WaitForFile("usersettings", lower));
    EXPECT_EQ(Dump({"userSettings"}),
              "= " + ToHex("userSettings") + "\n" + ToHex("theme") + " " + ToHex("dark") + "\n");

    Set("userSettings", "lang", "fi");
    const KvEntries camel = {{"theme", "dark"}, {"lang", "fi"}};
    EXPECT_TRUE(WaitForFile("userSettings", camel));
    EXPECT_EQ(GetAll("userSettings"), camel);
    EXPECT_EQ(GetAll("usersettings"), lower);
    // A fresh process reads each store from its own file.
    const std::string theme = ToHex("theme");
    const std::string lang = ToHex("lang");
    EXPECT_EQ(Dump({"userSettings", "usersettings"}),
              "= " + ToHex("userSettings") + "\n" + lang + " " + ToHex("fi") + "\n" + theme + " " +
                  ToHex("dark") + "\n= " + ToHex("usersettings") + "\n" + lang + " " + ToHex("en") +
                  "\n" + theme + " " + ToHex("dark") + "\n");
}

// Files of the earlier rule that other names may have written, or that differ in letter case, are
// not read; each file holds its own name so that a wrong read shows which file it was.
TEST_F(KvModuleTest, FilesOfTheEarlierRuleAreReadOnlyInTheirExactSpelling) {
    const std::wstring files[] = {L"settings.hkv",    L"a_b.hkv",  L"legacy_B.hkv",
                                  L"Legacy~Dark.hkv", L"Lpt5.hkv", L"legacy______.hkv",
                                  L"LEGACY-UPPER.hkv"};
    for (const std::wstring& file : files) {
        ASSERT_TRUE(
            WriteFileBytes(JoinPath(folder, file), EncodeKvStore({{"file", WideToUtf8(file)}})));
    }
    const struct {
        std::string name;
        std::string file;  // empty: the store starts empty
    } cases[] = {
        {"Settings", ""},  // "settings.hkv" is the plain name's
        {"SETTINGS", ""},
        {"settings", "settings.hkv"},
        {"a/b", ""},  // "a_b.hkv" could be "a/b"'s, "a b"'s or "a_b"'s: it is the plain name's
        {"a b", ""},
        {"a_b", "a_b.hkv"},
        {"legacy_B", "legacy_B.hkv"},
        {"legacy/B", ""},
        {"legacy B", ""},
        {"Legacy:Dark", "Legacy~Dark.hkv"},
        {"Legacy~Dark", ""},
        {"Lpt5", "Lpt5.hkv"},  // a device name outside the "\\?\" form
        {"LPT5", ""},
        {"legacy\xE6\x97\xA5\xE6\x9C\xAC", ""},  // "legacy日本", once "legacy______.hkv"
        {"Legacy-Upper", ""},
        {"LEGACY-UPPER", "LEGACY-UPPER.hkv"},
    };
    for (const auto& c : cases) {
        const KvEntries expected = c.file.empty() ? KvEntries{} : KvEntries{{"file", c.file}};
        EXPECT_EQ(GetAll(c.name), expected) << c.name;
    }
}

TEST_F(KvModuleTest, ChangesPastTheFileLimitsAreRefused) {
    SetKvLimitsForTesting({.maxEntries = 2, .maxFieldBytes = 5});
    Set("limits", "a", "1");
    Set("limits", "b", "12345");
    Set("limits", "c", "3");  // a third key
    EXPECT_EQ(GetAll("limits"), (KvEntries{{"a", "1"}, {"b", "12345"}}));
    Set("limits", "a", "123456");  // a value too long
    Set("limits", "123456", "1");  // a key too long
    Set("limits", "a", "chg");     // an overwrite adds no key
    rt.Call("RNWinKV", "remove", json::array({"limits", "b"}));
    Set("limits", "c", "3");
    SetKvLimitsForTesting({});
    EXPECT_EQ(GetAll("limits"), (KvEntries{{"a", "chg"}, {"c", "3"}}));
    EXPECT_TRUE(WaitForFile("limits", {{"a", "chg"}, {"c", "3"}}));

    // A refused change marks nothing: a pass that writes 'limits-b' would have written 'limits'.
    ASSERT_TRUE(DeleteFileW(PathOf("limits").c_str()));
    SetKvLimitsForTesting({.maxEntries = 2, .maxFieldBytes = 5});
    Set("limits", "x", "123456");
    SetKvLimitsForTesting({});
    PassEndingWith("limits-b");
    EXPECT_FALSE(FileExists(PathOf("limits")));
}

// Holds the first write of one store's file until released, and keeps the bytes of every write of
// that file.
class HoldingOps : public KvFileOps {
public:
    explicit HoldingOps(std::wstring temporaryPath) : m_temporaryPath(std::move(temporaryPath)) {}

    void* CreateForWriting(const std::wstring& path) override {
        void* file = KvFileOps::CreateForWriting(path);
        std::lock_guard lock(mutex);
        if (path == m_temporaryPath) m_watched = file;
        return file;
    }
    bool Write(void* file, const char* data, size_t size) override {
        bool hold = false;
        {
            std::lock_guard lock(mutex);
            if (file == m_watched) {
                m_bytes.append(data, size);
                hold = !m_held;
                m_held = true;
            }
        }
        if (hold) {
            SetEvent(started.Get());
            WaitForSingleObject(release.Get(), 10000);
        }
        return KvFileOps::Write(file, data, size);
    }
    bool Close(void* file) override {
        std::lock_guard lock(mutex);
        if (file == m_watched) {
            writes.push_back(std::exchange(m_bytes, {}));
            m_watched = nullptr;
        }
        return KvFileOps::Close(file);
    }

    UniqueKernelHandle started{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueKernelHandle release{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::mutex mutex;
    std::vector<std::string> writes;

private:
    std::wstring m_temporaryPath;
    void* m_watched = nullptr;
    bool m_held = false;
    std::string m_bytes;
};

TEST_F(KvModuleTest, AChangeDuringAWriteReachesTheFileInTheNextPass) {
    // Large enough that the writer is still going through the store while it is held.
    for (int i = 0; i < 50; ++i) Set("cow", "pad" + std::to_string(i), std::string(100'000, 'L'));
    Set("cow", "k", "0");
    ASSERT_TRUE(WaitForFile("cow", GetAll("cow")));
    HoldingOps ops(PathOf("cow") + L".tmp");
    SetKvFileOpsForTesting(&ops);
    Set("cow", "k", "1");
    ASSERT_EQ(WaitForSingleObject(ops.started.Get(), 10000), WAIT_OBJECT_0);
    // The writer is writing "k"="1" without the lock; memory moves on at once.
    KvEntries before = GetAll("cow");
    Set("cow", "k", "2");
    for (int i = 0; i < 50; ++i) Set("cow", "more" + std::to_string(i), "x");
    KvEntries after = GetAll("cow");
    EXPECT_EQ(after.at("k"), "2");
    EXPECT_EQ(after.size(), 101u);
    SetEvent(ops.release.Get());
    EXPECT_TRUE(WaitForFile("cow", after));
    SetKvFileOpsForTesting(nullptr);
    std::lock_guard lock(ops.mutex);
    ASSERT_EQ(ops.writes.size(), 2u);
    KvEntries first;
    EXPECT_TRUE(DecodeKvStore(ops.writes[0], first));
    // Not printed: the entries are large.
    EXPECT_TRUE(first == before);
    EXPECT_EQ(first["k"], "1");
}

TEST_F(KvModuleTest, CallsFromManyThreadsWhileTheWriterRunsEndWithFilesAsInMemory) {
    const std::string stores[] = {"conc-a", "conc-b", "conc-c"};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &stores] {
            RNWinKV module;
            for (int i = 0; i < 4000; ++i) {
                const std::string& store = stores[(i + t) % 3];
                const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i % 97);
                if (i % 5 == 4) {
                    module.remove(store, key);
                } else {
                    module.set(store, key, std::string(i % 300, static_cast<char>('a' + t)));
                }
                if (i % 500 == 250) module.getAllSync(store);
                if (i % 1500 == 1000 && t == 0) module.clear(store);
                if (i % 700 == 0) module.flush();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    rt.Call("RNWinKV", "flush");
    for (const std::string& store : stores) {
        const KvEntries entries = GetAll(store);
        EXPECT_FALSE(entries.empty()) << store;
        EXPECT_TRUE(WaitForFile(store, entries)) << store;
    }
}

}  // namespace
}  // namespace HalvotraWindows
