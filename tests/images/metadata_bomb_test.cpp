// A PNG whose compressed text chunk inflates to 256 MiB: the decoder must not inflate it. The
// bomb is made as zlib makes one (a run of zeros as fixed-code copies, ImageFiles::ZerosZlib).
// The test is alone in its program, so the process's peak working set is that call's.
#include <windows.h>

#include <gtest/gtest.h>

#include "testkit/ProcessFigures.h"
#include "testkit/TestRuntime.h"
#include "tests/images/ImageFiles.h"
#include "tests/images/ImageTestSupport.h"
#include "tests/images/ModuleTestSupport.h"

namespace HalvotraWindows {
namespace {

using namespace ImageFiles;
using namespace ImageTests;
using Testing::PromiseResult;
using Testing::TestRuntime;
using namespace std::chrono_literals;

// 256 MiB of text in 1 MiB of file.
constexpr uint64_t kBombBytes = 258ull * 1040400 + 1;

TEST(TextChunkBomb, ACompressedTextChunkIsNotInflated) {
    TestRuntime runtime;
    const std::wstring path = g_temp->Folder() + L"\\bomb.png";
    WriteBytes(path,
               PngWith({640, 480}, {{"zTXt", KeywordAndZlib("Comment", ZerosZlib(kBombBytes))}}));
    const double before = Testing::WorkingSetMiB();
    const PromiseResult result = runtime.CallPromise(
        "RNWinImageThumb", "compress", Testing::json::array({WideToUtf8(path), 320, 0, 0.8}), 120s);
    const double peak = Testing::PeakWorkingSetMiB();
    ASSERT_TRUE(result.resolved) << result.message;
    EXPECT_EQ(DecodeWithWic(ReadBytes(UrlToPath(result.value.get<std::string>()))).size,
              (PixelSize{320, 240}));
    // The pixels and their scaling take a few MiB; the text would take 256.
    EXPECT_LT(peak - before, 96.0) << "working set " << before << " MiB, peak " << peak << " MiB";
}

}  // namespace
}  // namespace HalvotraWindows
