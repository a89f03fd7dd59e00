// The transfers as JavaScript reaches them: RNWinFS methods called on the runtime's JavaScript
// thread (a multithreaded apartment), so their continuations run on platform threads.
#include "tests/transfers/TransferTest.h"

namespace HalvotraWindows::Testing {
namespace {

using ModuleTest = TransferTest;

TEST_F(ModuleTest, DownloadAndUploadThroughRNWinFS) {
    TestRuntime rt;
    const auto down = rt.CallPromise("RNWinFS", "downloadFile",
                                     json::array({{{"fromUrl", Server().Url("/status/404?len=512")},
                                                   {"toFile", PathText(L"d\\e.bin")}}}),
                                     60s);
    ASSERT_TRUE(down.resolved) << down.message;
    EXPECT_EQ(down.value, (json{{"statusCode", 404}, {"bytesWritten", 512.0}, {"jobId", 1}}));
    EXPECT_EQ(ReadAll(Path(L"d\\e.bin")), PatternBytes(512));

    const auto up = rt.CallPromise("RNWinFS", "uploadFile",
                                   json::array({{{"toUrl", Server().Url("/echo")},
                                                 {"filePath", PathText(L"d\\e.bin")},
                                                 {"method", "POST"}}}),
                                   60s);
    ASSERT_TRUE(up.resolved) << up.message;
    EXPECT_EQ(up.value["statusCode"], 200);
    EXPECT_EQ(up.value["jobId"], 1);
    const json echo = json::parse(up.value["body"].get<std::string>());
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["bodyLength"], 512);
}

TEST_F(ModuleTest, RejectionsCarryAMessageAlone) {
    TestRuntime rt;
    const auto down = rt.CallPromise("RNWinFS", "downloadFile", json::array(), 30s);
    ASSERT_TRUE(down.settled);
    EXPECT_FALSE(down.resolved);
    EXPECT_EQ(down.code, "EUNSPECIFIED");
    EXPECT_EQ(down.message, MessageOf(E_INVALIDARG));
    const auto up = rt.CallPromise("RNWinFS", "uploadFile", json::array({"x"}), 30s);
    ASSERT_TRUE(up.settled);
    EXPECT_EQ(up.code, "EUNSPECIFIED");
    EXPECT_EQ(up.message, MessageOf(E_INVALIDARG));
}

}  // namespace
}  // namespace HalvotraWindows::Testing
