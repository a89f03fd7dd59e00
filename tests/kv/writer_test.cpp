// The writer thread's timing and batching, in a process of its own so that nothing else keeps
// the writer busy.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "common/AppFolders.h"
#include "common/Text.h"
#include "modules/storage/keyvalue/KeyValueModule.h"
#include "modules/storage/keyvalue/KvStoreFile.h"
#include "modules/storage/keyvalue/KvStoreIo.h"
#include "tests/kv/KvFolderTest.h"
#include "testkit/KvTestFiles.h"
#include "testkit/TestRuntime.h"

namespace HalvotraWindows {
namespace {

using namespace KvTesting;
using namespace Testing;

constexpr wchar_t kFolderTag[] = L"kvwriter";

class KvWriterTest : public KvFolderTest<kFolderTag> {
protected:
    void Set(const std::string& store, const std::string& key, const std::string& value) {
        rt.Call("RNWinKV", "set", json::array({store, key, value}));
    }

    TestRuntime rt;
};

TEST_F(KvWriterTest, ALoneSetReachesItsFileAfterTheGatheringWait) {
    // The suite's folder may hold the stores of the cases that ran before this one.
    std::vector<std::wstring> expected = ListFolder(folder);
    expected.push_back(L"lone.hkv");
    std::sort(expected.begin(), expected.end());
    const auto start = std::chrono::steady_clock::now();
    Set("lone", "k", "v");
    EXPECT_FALSE(FileExists(PathOf("lone")));
    ASSERT_TRUE(WaitForFile("lone", {{"k", "v"}}));
    // Only a lower bound: a loaded machine makes the write later, never earlier.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_EQ(ListFolder(folder), expected);
}

TEST_F(KvWriterTest, StoresChangedTogetherAreWrittenInOnePassInByteOrder) {
    Set("b", "k", "1");
    PumpFor(10ms);
    Set("a", "k", "2");
    ASSERT_TRUE(WaitForFile("a", {{"k", "2"}}));
    ASSERT_TRUE(WaitForFile("b", {{"k", "1"}}));
    // Written in separate passes, 'b' would come about 10 ms before 'a'.
    EXPECT_LE(LastWriteTime(PathOf("a")), LastWriteTime(PathOf("b")));
}

}  // namespace
}  // namespace HalvotraWindows
