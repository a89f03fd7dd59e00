// RNWinKV driven the way JavaScript drives it. The stores are process-wide, so every test uses
// store names of its own in one folder of this process.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <utility>
#include <vector>
#include <string>

#include "common/AppFolders.h"
#include "common/Text.h"
#include "modules/storage/KeyValueModule.h"
#include "modules/storage/KvStoreIo.h"
#include "tests/kv/KvTestFiles.h"
#include "tests/support/TestRuntime.h"

namespace HalvotraWindows {
namespace {

using namespace KvTesting;
using namespace Testing;

class KvModuleTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (folder.empty()) folder = MakeTestFolder(L"kvmodule");
        SetKvFolderForTesting(folder);
    }

    static std::wstring PathOf(const std::string& store) {
        return JoinPath(folder, Utf8ToWide(KvFileName(store)));
    }

    // The file's entries, or a marker entry when it is missing or invalid.
    static KvEntries FileEntries(const std::string& store) {
        KvEntries entries;
        if (!DecodeKvStore(ReadBytes(PathOf(store)), entries)) return {{"<no valid file>", ""}};
        return entries;
    }

    // Opens the file only once it has the expected size, so that polling does not keep it open.
    static bool WaitForFile(const std::string& store, const KvEntries& expected) {
        const auto size = static_cast<long long>(EncodeKvStore(expected).size());
        return PumpUntil(
            [&] { return FileSize(PathOf(store)) == size && FileEntries(store) == expected; }, 10s);
    }

    KvEntries GetAll(const std::string& store) {
        const json all = rt.CallSync("RNWinKV", "getAllSync", json::array({store}));
        KvEntries entries;
        for (const auto& [key, value] : all.items()) entries[key] = value.get<std::string>();
        return entries;
    }

    void Set(const std::string& store, const std::string& key, const std::string& value) {
        rt.Call("RNWinKV", "set", json::array({store, key, value}));
    }

    // Makes the writer run a pass that ends with the given store, and waits for it: every store
    // dirty before this call is written in that pass or an earlier one.
    void PassEndingWith(const std::string& lastStore) {
        Set(lastStore, "done", "1");
        rt.Call("RNWinKV", "flush");
        ASSERT_TRUE(WaitForFile(lastStore, {{"done", "1"}}));
    }

    static inline std::wstring folder;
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
    std::string expected;
    for (const auto& key : std::set<std::string>{"", "plain", std::string("\0k\xC3", 3)}) {
        expected += ToHex(key) + " " + ToHex(entries.at(key)) + "\n";
    }
    EXPECT_EQ(RunBesideMe(L"kv_probe.exe", L"\"" + folder + L"\" dump " + Utf8ToWide(ToHex(store))),
              expected);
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
    ASSERT_TRUE(WriteBytes(PathOf("cleared"), EncodeKvStore({{"old", "x"}})));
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
                   ReadBytes(PathOf("cleared")) == std::string("HKV1\0\0\0\0", 8);
        },
        10s));
}

TEST_F(KvModuleTest, DamagedFileReadsAsEmptyAndTheNextSetReplacesIt) {
    ASSERT_TRUE(WriteBytes(PathOf("damaged"), std::string("HKV1\x05\0\0\0\x01\0\0\0kk", 14)));
    EXPECT_TRUE(GetAll("damaged").empty());
    Set("damaged", "one", "1");
    EXPECT_TRUE(WaitForFile("damaged", {{"one", "1"}}));
}

TEST_F(KvModuleTest, MissingArgumentsAreEmptyStrings) {
    rt.Call("RNWinKV", "set", json::array());
    EXPECT_EQ(GetAll(""), (KvEntries{{"", ""}}));
    EXPECT_TRUE(WaitForFile("", {{"", ""}}));
    EXPECT_TRUE(FileExists(JoinPath(folder, L".hkv")));
}

TEST_F(KvModuleTest, NamesThatShareAFileShareOneStore) {
    Set("x y", "k1", "1");
    Set("x~y", "k2", "2");
    const KvEntries both = {{"k1", "1"}, {"k2", "2"}};
    EXPECT_EQ(GetAll("x_y"), both);
    EXPECT_TRUE(WaitForFile("x y", both));
}

TEST_F(KvModuleTest, ChangesTooLargeForTheFileAreRefused) {
    Set("big-a", "k", "small");
    ASSERT_TRUE(WaitForFile("big-a", {{"k", "small"}}));
    ASSERT_TRUE(DeleteFileW(PathOf("big-a").c_str()));

    Set("big-a", "k", std::string(100'000'001, 'v'));
    Set("big-a", std::string(100'000'001, 'k'), "v");
    EXPECT_EQ(GetAll("big-a"), (KvEntries{{"k", "small"}}));
    // A refused change marks nothing: a pass that writes 'big-b' would have written 'big-a' first.
    PassEndingWith("big-b");
    EXPECT_FALSE(FileExists(PathOf("big-a")));
}

TEST_F(KvModuleTest, AFullStoreTakesNoNewKeys) {
    SetKvLimitsForTesting({.maxEntries = 2});
    Set("full", "a", "1");
    Set("full", "b", "2");
    Set("full", "c", "3");
    Set("full", "a", "changed");
    EXPECT_EQ(GetAll("full"), (KvEntries{{"a", "changed"}, {"b", "2"}}));
    rt.Call("RNWinKV", "remove", json::array({"full", "b"}));
    Set("full", "c", "3");
    SetKvLimitsForTesting({});
    EXPECT_EQ(GetAll("full"), (KvEntries{{"a", "changed"}, {"c", "3"}}));
    EXPECT_TRUE(WaitForFile("full", {{"a", "changed"}, {"c", "3"}}));
}

// Holds the first write of one store's file until released, and keeps the bytes of every write of
// that file.
class HoldingOps : public KvFileOps {
public:
    explicit HoldingOps(std::wstring temporaryPath) : m_temporaryPath(std::move(temporaryPath)) {}
    ~HoldingOps() override {
        CloseHandle(started);
        CloseHandle(release);
    }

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
            SetEvent(started);
            WaitForSingleObject(release, 10000);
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

    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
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
    ASSERT_EQ(WaitForSingleObject(ops.started, 10000), WAIT_OBJECT_0);
    // The writer is writing "k"="1" without the lock; memory moves on at once.
    KvEntries before = GetAll("cow");
    Set("cow", "k", "2");
    for (int i = 0; i < 50; ++i) Set("cow", "more" + std::to_string(i), "x");
    KvEntries after = GetAll("cow");
    EXPECT_EQ(after.at("k"), "2");
    EXPECT_EQ(after.size(), 101u);
    SetEvent(ops.release);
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

}  // namespace
}  // namespace HalvotraWindows
