// Store files on disk: the reader over damaged files and the writer's replace-by-temporary-file.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "common/Handles.h"
#include "common/Text.h"
#include "modules/storage/keyvalue/KvStoreIo.h"
#include "testkit/KvTestFiles.h"
#include "tests/storage/FullDisk.h"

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
    void TearDown() override {
        SetKvFileOpsForTesting(nullptr);
        SetKvFolderForTesting({});
        RemoveFolderTree(folder);
    }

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
    bool Rename(const std::wstring& from, const std::wstring& to) override {
        Note("rename " + WideToUtf8(to.substr(to.find_last_of(L'\\') + 1)));
        if (m_failing == "rename" && m_replaceFailures-- > 0) {
            SetLastError(m_replaceError);
            return false;
        }
        return KvFileOps::Rename(from, to);
    }

    std::vector<std::string> calls;

private:
    void Note(std::string call) { calls.push_back(std::move(call)); }
    std::string m_failing;
    DWORD m_replaceError;
    int m_replaceFailures;
};

KvEntries Read(const std::wstring& path) {
    KvStore store;
    if (ReadKvFile(path, store) != KvReadResult::Valid) return {{"<not valid>", ""}};
    return EntriesOf(store);
}

KvReadResult ReadResult(const std::wstring& path) {
    KvStore store;
    return ReadKvFile(path, store);
}

TEST_F(KvFileTest, PathIsTheMappedNameInTheFolder) {
    EXPECT_EQ(KvFilePath("user:42"), folder + L"\\user~42.hkv");
    EXPECT_EQ(KvFilePath(""), folder + L"\\.hkv");
    // A plain folder path is taken to the "\\?\" form.
    SetKvFolderForTesting(folder.substr(4));
    EXPECT_EQ(KvFilePath("aux"), folder + L"\\aux.hkv");
}

TEST_F(KvFileTest, WritesThroughAFlushedTemporaryFile) {
    RecordingOps ops;
    SetKvFileOpsForTesting(&ops);
    const KvEntries entries = {{"k", "v"}, {std::string("\0", 1), "\xFF"}};
    EXPECT_EQ(WriteEntries(path, entries), KvWriteResult::Written);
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
        KvWriteResult result;
    } cases[] = {
        {"create", false, KvWriteResult::Failed}, {"write", true, KvWriteResult::Failed},
        {"flush", true, KvWriteResult::Failed},   {"close", true, KvWriteResult::Failed},
        {"replace", true, KvWriteResult::Failed},
    };
    for (const auto& c : cases) {
        WriteEntries(path, good);
        DeleteFileW((path + L".tmp").c_str());
        RecordingOps ops(c.failing);
        SetKvFileOpsForTesting(&ops);
        EXPECT_EQ(WriteEntries(path, {{"new", std::string(3 << 20, 'n')}}), c.result) << c.failing;
        SetKvFileOpsForTesting(nullptr);
        EXPECT_EQ(Read(path), good) << c.failing;
        EXPECT_EQ(FileExists(path + L".tmp"), c.temporaryLeft) << c.failing;
        if (c.failing != "replace") {
            EXPECT_EQ(std::count(ops.calls.begin(), ops.calls.end(), "replace"), 0) << c.failing;
        }
    }
    // The next good write replaces the leftover temporary file and the store.
    WriteEntries(path, {{"later", "2"}});
    EXPECT_EQ(Read(path), (KvEntries{{"later", "2"}}));
    EXPECT_EQ(ListFolder(folder), std::vector<std::wstring>{L"store.hkv"});
}

// A disk that fills up part-way through the store's bytes fails the write, and the store file
// stays as it was.
TEST_F(KvFileTest, ADiskThatFillsUpLeavesTheStoreFileAsItWas) {
    const KvEntries good = {{"good", "1"}};
    ASSERT_EQ(WriteEntries(path, good), KvWriteResult::Written);
    {
        const Testing::FullDisk disk(1000);
        EXPECT_EQ(WriteEntries(path, {{"new", std::string(1 << 20, 'n')}}), KvWriteResult::Failed);
        EXPECT_FALSE(disk.WrittenFiles().empty());
    }
    EXPECT_EQ(Read(path), good);
}

TEST_F(KvFileTest, AReplaceRefusedForAMomentIsTriedAgain) {
    WriteEntries(path, {{"old", "1"}});
    RecordingOps ops("replace", ERROR_SHARING_VIOLATION, 3);
    SetKvFileOpsForTesting(&ops);
    EXPECT_EQ(WriteEntries(path, {{"new", "2"}}), KvWriteResult::Written);
    EXPECT_EQ(std::count(ops.calls.begin(), ops.calls.end(), "replace"), 4);
    EXPECT_EQ(Read(path), (KvEntries{{"new", "2"}}));

    // Held for longer, the write says so, for the writer to try again later; the store file stays
    // as it was.
    RecordingOps stuck("replace", ERROR_ACCESS_DENIED);
    SetKvFileOpsForTesting(&stuck);
    EXPECT_EQ(WriteEntries(path, {{"newer", "3"}}), KvWriteResult::Blocked);
    EXPECT_GT(std::count(stuck.calls.begin(), stuck.calls.end(), "replace"), 4);
    EXPECT_EQ(Read(path), (KvEntries{{"new", "2"}}));
}

TEST_F(KvFileTest, AStoreFileHeldOpenForAMomentIsStillReplaced) {
    WriteEntries(path, {{"old", "1"}});
    UniqueFileHandle held(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
    ASSERT_TRUE(held);
    std::thread release([&held] {
        Sleep(100);
        held.Reset();
    });
    EXPECT_EQ(WriteEntries(path, {{"new", "2"}}), KvWriteResult::Written);
    release.join();
    EXPECT_EQ(Read(path), (KvEntries{{"new", "2"}}));
}

TEST_F(KvFileTest, AnUnreadableFileIsKeptAsideBeforeItIsReplaced) {
    ASSERT_TRUE(WriteFileBytes(path, "damaged"));
    ASSERT_TRUE(WriteFileBytes(KvKeptAsidePath(path), "kept earlier"));
    EXPECT_EQ(WriteEntries(path, {{"k", "v"}}, true), KvWriteResult::Written);
    EXPECT_EQ(Read(path), (KvEntries{{"k", "v"}}));
    EXPECT_EQ(ReadFileBytes(KvKeptAsidePath(path)), "kept earlier");
    EXPECT_EQ(ReadFileBytes(KvKeptAsidePath(path, 1)), "damaged");
    EXPECT_EQ(ListFolder(folder), (std::vector<std::wstring>{L"store.hkv", L"store.hkv.unreadable",
                                                             L"store.hkv.unreadable-1"}));

    // No file to keep: nothing kept. A rename refused is a blocked write, and nothing is replaced.
    DeleteFileW(path.c_str());
    EXPECT_EQ(WriteEntries(path, {{"k", "2"}}, true), KvWriteResult::Written);
    EXPECT_EQ(ListFolder(folder).size(), 3u);
    RecordingOps ops("rename", ERROR_SHARING_VIOLATION);
    SetKvFileOpsForTesting(&ops);
    EXPECT_EQ(WriteEntries(path, {{"k", "3"}}, true), KvWriteResult::Blocked);
    EXPECT_EQ(std::count(ops.calls.begin(), ops.calls.end(), "replace"), 0);
    EXPECT_EQ(Read(path), (KvEntries{{"k", "2"}}));
}

TEST_F(KvFileTest, AStoreTheReaderWouldRejectIsNeverWritten) {
    const KvEntries good = {{"good", "1"}};
    WriteEntries(path, good);
    RecordingOps ops;
    SetKvFileOpsForTesting(&ops);
    EXPECT_EQ(WriteEntries(path, {{"a", "1"}, {"b", "2"}, {"c", "3"}}, false, {.maxEntries = 2}),
              KvWriteResult::Failed);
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
    WriteEntries(path, entries);
    EXPECT_EQ(Read(path), entries);
}

TEST_F(KvFileTest, DamagedOrMissingFilesAreToldApart) {
    EXPECT_EQ(ReadResult(path), KvReadResult::Missing);
    EXPECT_EQ(ReadResult(folder + L"\\no-such-folder\\x.hkv"), KvReadResult::Missing);

    WriteEntries(path, {{"key", "value"}, {"", std::string(300, 'z')}});
    const std::string valid = ReadFileBytes(path);
    ASSERT_GT(valid.size(), 300u);
    for (size_t cut = 0; cut < valid.size(); ++cut) {
        ASSERT_TRUE(WriteFileBytes(path, valid.substr(0, cut)));
        EXPECT_EQ(ReadResult(path), KvReadResult::Unreadable) << "cut at " << cut;
    }
    ASSERT_TRUE(WriteFileBytes(path, "HKV1\x01\0\0\0\xFF\xFF\xFF\x05" + std::string(64, 'q')));
    EXPECT_EQ(ReadResult(path), KvReadResult::Unreadable) << "length past the end";

    DeleteFileW(path.c_str());
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    EXPECT_EQ(ReadResult(path), KvReadResult::Unreadable) << "a folder in the way";
    RemoveDirectoryW(path.c_str());
}

TEST_F(KvFileTest, AFileHeldWithoutSharingIsWaitedForBrieflyThenUnreadable) {
    WriteEntries(path, {{"k", "v"}});
    UniqueFileHandle held(
        CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    EXPECT_EQ(ReadResult(path), KvReadResult::Unreadable);
    // Let go of within the wait, it is read.
    std::thread release([&held] {
        Sleep(60);
        held.Reset();
    });
    EXPECT_EQ(Read(path), (KvEntries{{"k", "v"}}));
    release.join();
}

}  // namespace
}  // namespace HalvotraWindows
