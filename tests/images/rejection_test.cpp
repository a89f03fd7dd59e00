// What a platform failure reads as in JavaScript: the system's text for its code, or the code in
// hexadecimal where the system has none, at the border of both methods of RNWinImageThumb.
#include <windows.h>
#include <mferror.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include "platform/winrt/Error.h"
#include "tests/images/ImageFiles.h"
#include "tests/images/ImageTestSupport.h"
#include "tests/images/ModuleTestSupport.h"

namespace HalvotraWindows {
namespace {

using namespace ImageTests;
using Testing::PromiseResult;
using Testing::TestRuntime;
using namespace std::chrono_literals;

TEST(PlatformMessage, IsTheTextOrTheCodeInHexadecimal) {
    struct Case {
        winrt::hresult_error error;
        std::string expected;
    };
    const Case cases[] = {
        {winrt::hresult_error(WINCODEC_ERR_COMPONENTNOTFOUND, L""), "0x88982F50"},
        {winrt::hresult_error(E_BOUNDS, L""), "0x8000000B"},
        {winrt::hresult_error(1, L""), "0x00000001"},
        {winrt::hresult_error(E_FAIL, L"Zugriff verweigert \u00fc"), "Zugriff verweigert \xC3\xBC"},
        // Wine has no texts for imaging and Media Foundation codes.
        {winrt::hresult_error(WINCODEC_ERR_IMAGESIZEOUTOFRANGE), "0x88982F51"},
        {winrt::hresult_error(WINCODEC_ERR_UNKNOWNIMAGEFORMAT), "0x88982F07"},
        {winrt::hresult_error(MF_E_INVALIDMEDIATYPE), "0xC00D36B4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(winrt::PlatformMessage(c.error), c.expected);
    }
    // A code with a system text keeps it.
    const winrt::hresult_error notFound(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    ASSERT_FALSE(notFound.message().empty());
    EXPECT_EQ(winrt::PlatformMessage(notFound), WideToUtf8(notFound.message()));
}

TEST(ImageThumbRejections, BothMethodsRejectWithTheCodeWhereTheSystemHasNoText) {
    TestRuntime runtime;
    const std::wstring text = g_temp->Folder() + L"\\notes.mp4";
    const std::string bytes = "not a video and not an image";
    WriteBytes(text, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    const PromiseResult image = runtime.CallPromise(
        "RNWinImageThumb", "compress", Testing::json::array({WideToUtf8(text), 10, 10, 0.5}), 60s);
    EXPECT_FALSE(image.resolved);
    EXPECT_EQ(image.message, "0x88982F50");
    // A sound file has no video stream: MF_E_INVALIDSTREAMNUMBER.
    const std::wstring sound = g_temp->Folder() + L"\\tone.wav";
    std::vector<uint8_t> wav = {'R', 'I', 'F',  'F',  0,   0,   0,    0,    'W', 'A', 'V',
                                'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,   1,   0,
                                1,   0,   0x40, 0x1F, 0,   0,   0x80, 0x3E, 0,   0,   2,
                                0,   16,  0,    'd',  'a', 't', 'a',  0,    0,   0,   0};
    const uint32_t samples = 8000;
    wav.resize(wav.size() + samples * 2, 0);
    for (int i = 0; i < 4; ++i) {
        wav[4 + i] = static_cast<uint8_t>((wav.size() - 8) >> (8 * i));
        wav[40 + i] = static_cast<uint8_t>((samples * 2) >> (8 * i));
    }
    WriteBytes(sound, wav);
    const PromiseResult video =
        runtime.CallPromise("RNWinImageThumb", "createVideoThumbnail",
                            Testing::json::array({WideToUtf8(sound), 0}), 60s);
    EXPECT_FALSE(video.resolved);
    EXPECT_EQ(video.message, "0xC00D36B3");
}

// Whatever the outcome, the file is let go once the promise settles: the user can delete or
// replace it while the program runs on.
TEST(ImageThumbRejections, TheFileIsLetGoWhetherTheThumbnailIsMadeOrRefused) {
    TestRuntime runtime;
    const std::vector<uint8_t> jpeg = ImageFiles::PlainJpeg({64, 48});
    const std::string text = "not a video and not an image";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* method;
        bool resolves;
    };
    const Case cases[] = {
        {"made.jpg", jpeg, "compress", true},
        {"unknown.jpg", std::vector<uint8_t>(text.begin(), text.end()), "compress", false},
        {"too-large.png", ImageFiles::Png(20000, 20000, false), "compress", false},
        {"cut-off.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 200), "compress", false},
        {"unknown.mp4", std::vector<uint8_t>(text.begin(), text.end()), "createVideoThumbnail",
         false},
        {"made.avi", FixtureBytes("colours.avi"), "createVideoThumbnail", true},
    };
    for (const Case& c : cases) {
        const std::wstring path = g_temp->Folder() + L"\\let-go-" + Utf8ToWide(c.name);
        WriteBytes(path, c.bytes);
        const Testing::json arguments = std::string(c.method) == "compress"
                                            ? Testing::json::array({WideToUtf8(path), 10, 10, 0.5})
                                            : Testing::json::array({WideToUtf8(path), 1000});
        const PromiseResult result =
            runtime.CallPromise("RNWinImageThumb", c.method, arguments, 60s);
        EXPECT_EQ(result.resolved, c.resolves) << c.name << ": " << result.message;
        EXPECT_TRUE(DeleteFileW(path.c_str())) << c.name << ": error " << GetLastError();
    }
}

}  // namespace
}  // namespace HalvotraWindows
