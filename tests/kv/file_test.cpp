// Store files on disk: the reader over damaged files and the writer's replace-by-temporary-file.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <string>
#include <vector>

#include "common/Text.h"
#include "modules/storage/KvStoreIo.h"
#include "tests/kv/KvTestFiles.h"

namespace HalvotraWindows {
namespace {

using namespace KvTesting;

class KvFileTest : public testing::Test {
protected:
    void SetUp() override {
        folder = MakeTestFolder(L"kvfile");
        SetKvFolderForTesting(folder);
        path = KvFilePath("store");
    }
    void TearDown() override { SetKvFileOpsForTesting(nullptr); }

    std::wstring folder;
    std::wstring path;
};

// Delegates to the real calls, noting each one and failing the one it is told to.
class RecordingOps : public KvFileOps {
public:
    explicit RecordingOps(std::string failing = {}, DWORD replaceError = ERROR_PATH_NOT_FOUND,
                          int replaceFailures = 1000)
        : m_failing(std::move(failing)),
          m_replaceError(replaceError),
          m_replaceFailures(replaceFailures) {}

    void* CreateForWriting(const std::wstring& target) override {
        Note("create " + WideToUtf8(target.substr(target.find_last_of(L'\\') + 1)));
        return m_failing == "create" ? nullptr : KvFileOps::CreateForWriting(target);
    }
    bool Write(void* file, const char* data, size_t size) override {
        if (calls.empty() || calls.back() != "write") Note("write");
        return m_failing != "write" && KvFileOps::Write(file, data, size);
    }
    bool FlushToDisk(void* file) override {
        Note("flush");
        return m_failing != "flush" && KvFileOps::FlushToDisk(file);
    }
    bool Close(void* file) override {
        Note("close");
        return KvFileOps::Close(file) && m_failing != "close";
    }
    bool Replace(const std::wstring& from, const std::wstring& to) override {
        Note("replace");
        if (m_failing == "replace" && m_replaceFailures-- > 0) {
            SetLastError(m_replaceError);
            return false;
        }
        return KvFileOps::Replace(from, to);
    }

    std::vector<std::string> calls;

private:
    void Note(std::string call) { calls.push_back(std::move(call)); }
    std::string m_failing;
    DWORD m_replaceError;
    int m_replaceFailures;
};

KvEntries Read(const std::wstring& path) {
    KvEntries entries;
    if (!ReadKvFile(path, entries)) entries = {{"<unreadable>", ""}};
    return entries;
}

TEST_F(KvFileTest, PathIsTheMappedNameInTheFolder) {
    EXPECT_EQ(KvFilePath("user:42"), folder + L"\\user~42.hkv");
    EXPECT_EQ(KvFilePath(""), folder + L"\\.hkv");
}

TEST_F(KvFileTest, WritesThroughAFlushedTemporaryFile) {
    RecordingOps ops;
    SetKvFileOpsForTesting(&ops);
    const KvEntries entries = {{"k", "v"}, {std::string("\0", 1), "\xFF"}};
    WriteKvFile(path, entries);
    const std::vector<std::string> expected = {"create store.hkv.tmp", "write", "flush", "close",
                                               "replace"};
    EXPECT_EQ(ops.calls, expected);
    EXPECT_EQ(Read(path), entries);
    EXPECT_EQ(ListFolder(folder), std::vector<std::wstring>{L"store.hkv"});
}

TEST_F(KvFileTest, AFailedStepLeavesTheStoreFileAsItWas) {
    const KvEntries good = {{"good", "1"}};
    const struct {
        std::string failing;
        bool temporaryLeft;
    } cases[] = {
        {"create", false}, {"write", true}, {"flush", true}, {"close", true}, {"replace", true}};
    for (const auto& c : cases) {
        WriteKvFile(path, good);
        DeleteFileW((path + L".tmp").c_str());
        RecordingOps ops(c.failing);
        SetKvFileOpsForTesting(&ops);
        WriteKvFile(path, {{"new", std::string(3 << 20, 'n')}});
        SetKvFileOpsForTesting(nullptr);
        EXPECT_EQ(Read(path), good) << c.failing;
        EXPECT_EQ(FileExists(path + L".tmp"), c.temporaryLeft) << c.failing;
        if (c.failing != "replace") {
            EXPECT_EQ(std::count(ops.calls.begin(), ops.calls.end(), "replace"), 0) << c.failing;
        }
    }
    // The next good write replaces the leftover temporary file and the store.
    WriteKvFile(path, {{"later", "2"}});
    EXPECT_EQ(Read(path), (KvEntries{{"later", "2"}}));
    EXPECT_EQ(ListFolder(folder), std::vector<std::wstring>{L"store.hkv"});
}

TEST_F(KvFileTest, AReplaceRefusedForAMomentIsTriedAgain) {
    WriteKvFile(path, {{"old", "1"}});
    RecordingOps ops("replace", ERROR_SHARING_VIOLATION, 3);
    SetKvFileOpsForTesting(&ops);
    WriteKvFile(path, {{"new", "2"}});
    EXPECT_EQ(std::count(ops.calls.begin(), ops.calls.end(), "replace"), 4);
    EXPECT_EQ(Read(path), (KvEntries{{"new", "2"}}));

    // For good, it is given up after a while and the store file stays as it was.
    RecordingOps stuck("replace", ERROR_ACCESS_DENIED);
    SetKvFileOpsForTesting(&stuck);
    WriteKvFile(path, {{"newer", "3"}});
    EXPECT_GT(std::count(stuck.calls.begin(), stuck.calls.end(), "replace"), 4);
    EXPECT_EQ(Read(path), (KvEntries{{"new", "2"}}));
}

TEST_F(KvFileTest, AStoreFileHeldOpenForAMomentIsStillReplaced) {
    WriteKvFile(path, {{"old", "1"}});
    const HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread release([held] {
        Sleep(100);
        CloseHandle(held);
    });
    WriteKvFile(path, {{"new", "2"}});
    release.join();
    EXPECT_EQ(Read(path), (KvEntries{{"new", "2"}}));
}

TEST_F(KvFileTest, AStoreTheReaderWouldRejectIsNeverWritten) {
    const KvEntries good = {{"good", "1"}};
    WriteKvFile(path, good);
    RecordingOps ops;
    SetKvFileOpsForTesting(&ops);
    WriteKvFile(path, {{"good", "1"}, {"huge", std::string(100'000'001, 'h')}});
    EXPECT_TRUE(ops.calls.empty());
    EXPECT_EQ(Read(path), good);
}

TEST_F(KvFileTest, ReadsLargeStoresAcrossBufferBoundaries) {
    std::mt19937 random(7);
    KvEntries entries;
    for (int i = 0; i < 5000; ++i) {
        entries.emplace("key" + std::to_string(i),
                        std::string(random() % 2000, static_cast<char>('a' + i % 26)));
    }
    entries.emplace("one and a half MB", std::string(3 << 19, 'x'));
    entries.emplace("exactly one MB", std::string(1 << 20, 'y'));
    WriteKvFile(path, entries);
    EXPECT_EQ(Read(path), entries);
}

TEST_F(KvFileTest, DamagedOrMissingFilesReadAsInvalid) {
    KvEntries entries;
    EXPECT_FALSE(ReadKvFile(path, entries)) << "missing";

    WriteKvFile(path, {{"key", "value"}, {"", std::string(300, 'z')}});
    const std::string valid = ReadBytes(path);
    ASSERT_GT(valid.size(), 300u);
    for (size_t cut = 0; cut < valid.size(); ++cut) {
        ASSERT_TRUE(WriteBytes(path, valid.substr(0, cut)));
        entries.clear();
        EXPECT_FALSE(ReadKvFile(path, entries)) << "cut at " << cut;
    }
    ASSERT_TRUE(WriteBytes(path, "HKV1\x01\0\0\0\xFF\xFF\xFF\x05" + std::string(64, 'q')));
    entries.clear();
    EXPECT_FALSE(ReadKvFile(path, entries)) << "length past the end";

    DeleteFileW(path.c_str());
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    entries.clear();
    EXPECT_FALSE(ReadKvFile(path, entries)) << "a folder in the way";
    RemoveDirectoryW(path.c_str());
}

TEST_F(KvFileTest, AFileHeldOpenWithoutSharingReadsAsInvalid) {
    WriteKvFile(path, {{"k", "v"}});
    const HANDLE held =
        CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    KvEntries entries;
    EXPECT_FALSE(ReadKvFile(path, entries));
    CloseHandle(held);
    EXPECT_TRUE(ReadKvFile(path, entries));
}

}  // namespace
}  // namespace HalvotraWindows
