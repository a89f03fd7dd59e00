// What reaches the store files when the process ends: everything at an orderly end, and at a kill
// at any moment a whole file of some state the calls passed through.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/Handles.h"
#include "common/Text.h"
#include "modules/storage/keyvalue/KvStoreFile.h"
#include "tests/kv/KvChurn.h"
#include "testkit/KvTestFiles.h"

namespace HalvotraWindows {
namespace {

using namespace KvTesting;

class KvExitTest : public testing::Test {
protected:
    void SetUp() override { folder = MakeTestFolder(L"kvexit"); }
    void TearDown() override { RemoveFolderTree(folder); }
    std::wstring PathOf(const std::string& store) const {
        return folder + L"\\" + Utf8ToWide(KvFileName(store));
    }
    std::wstring folder;
};

TEST_F(KvExitTest, TheLastChangesAreWrittenAtTheEndOfTheProgram) {
    // The process ends at once after the set, well inside the writer's gathering wait.
    for (const wchar_t* how : {L"final", L"session-end"}) {
        const std::string store = "exit-" + WideToUtf8(how);
        const std::wstring arguments =
            L"\"" + folder + L"\" set-exit " +
            Utf8ToWide(ToHex(store) + " " + ToHex("k") + " " + ToHex("v")) + L" " + how;
        EXPECT_EQ(RunBesideMe(L"kv_probe.exe", arguments), "") << store;
        KvEntries entries;
        EXPECT_TRUE(DecodeKvStore(ReadFileBytes(PathOf(store)), entries)) << store;
        EXPECT_EQ(entries, (KvEntries{{"k", "v"}})) << store;
    }
}

TEST_F(KvExitTest, AKillAtAnyMomentLeavesWholeFilesOfAStateTheCallsPassedThrough) {
    const unsigned seed = GetTickCount();
    std::mt19937 random(seed);
    int64_t reached[2] = {-1, -1};
    for (int round = 0; round < 8; ++round) {
        // The moment of the kill is drawn from the time the child writes: a busy machine may
        // take longer than any fixed delay to start it.
        const std::wstring first = PathOf(kChurnStores[0]);
        const ULONGLONG before = LastWriteTime(first);
        UniqueKernelHandle child = StartBesideMe(L"kv_probe.exe", L"\"" + folder + L"\" churn");
        ASSERT_TRUE(child);
        bool writing = false;
        for (int i = 0; i < 6000 && !writing; ++i) {
            writing = LastWriteTime(first) != before;
            if (!writing && WaitForSingleObject(child.Get(), 10) == WAIT_OBJECT_0) break;
        }
        // A child that ended by itself is reported by its exit code below.
        ASSERT_TRUE(writing || WaitForSingleObject(child.Get(), 0) == WAIT_OBJECT_0)
            << "seed " << seed << ", round " << round;
        Sleep(random() % 800);
        TerminateProcess(child.Get(), 9);
        ASSERT_EQ(WaitForSingleObject(child.Get(), 30000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(child.Get(), &code);
        // 4: the child found a state of no step of the stream.
        ASSERT_EQ(code, 9u) << "seed " << seed << ", round " << round;
        for (int store = 0; store < 2; ++store) {
            const std::wstring path = PathOf(kChurnStores[store]);
            if (!FileExists(path)) continue;
            KvEntries entries;
            ASSERT_TRUE(DecodeKvStore(ReadFileBytes(path), entries))
                << "seed " << seed << ", round " << round << ", " << kChurnStores[store];
            const std::optional<int64_t> step = ChurnStep(store, entries);
            ASSERT_TRUE(step) << "seed " << seed << ", round " << round << ", "
                              << kChurnStores[store];
            reached[store] = std::max(reached[store], *step);
        }
    }
    // The kills did not all come before the first write.
    EXPECT_GT(reached[0], 0) << "seed " << seed;
    for (const std::wstring& name : ListFolder(folder)) {
        EXPECT_EQ(name.find(L".unreadable"), std::wstring::npos) << WideToUtf8(name);
    }
}

}  // namespace
}  // namespace HalvotraWindows
