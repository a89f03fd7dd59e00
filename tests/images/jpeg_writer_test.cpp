// WriteJpegAsync on its own: the file it names and what a refused pixel buffer leaves behind.
#include <windows.h>
#include <wincodec.h>

#include <exception>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "common/FileSystem.h"
#include "modules/media/ImageThumbModule.h"
#include "tests/images/ImageTestSupport.h"
#include "tests/images/ModuleTestSupport.h"

namespace HalvotraWindows {
namespace {

using namespace ImageTests;
using winrt::Windows::Graphics::Imaging::PixelDataProvider;

// The writer resumes in the caller's apartment: waiting for it on this single-threaded apartment,
// which is not pumping, would never end. Run it from a multithreaded-apartment thread.
std::wstring Write(std::vector<uint8_t> pixels, uint32_t width, uint32_t height, double quality,
                   const std::wstring& prefix) {
    std::wstring path;
    std::exception_ptr failure;
    std::thread([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        try {
            path =
                WriteJpegAsync(PixelDataProvider(std::move(pixels)), width, height, quality, prefix)
                    .get();
        } catch (...) {
            failure = std::current_exception();
        }
        CoUninitialize();
    }).join();
    if (failure) std::rethrow_exception(failure);
    return path;
}

TEST(JpegWriter, NamesItsFileInTheTemporaryFolderAndRemakesTheFolder) {
    ASSERT_EQ(RemovePath(AppTempFolder()), DWORD(ERROR_SUCCESS));
    const std::wstring path = Write(Gradient({9, 7}), 9, 7, 0.9, L"vthumb-");
    std::wstring pattern;
    for (wchar_t c : AppTempFolder()) {
        if (c == L'\\') pattern += L'\\';
        pattern += c;
    }
    EXPECT_TRUE(std::regex_match(path, std::wregex(pattern + L"\\\\vthumb-[0-9A-F]{16}\\.jpg")))
        << WideToUtf8(path);
    EXPECT_EQ(DecodeWithWic(ReadBytes(path)).size, (PixelSize{9, 7}));
}

TEST(JpegWriter, ARefusedPixelBufferFailsWithTheEncodersErrorAndLeavesTheFileEmpty) {
    ASSERT_EQ(RemovePath(AppTempFolder()), DWORD(ERROR_SUCCESS));
    // Three rows' worth for a four-row image.
    std::vector<uint8_t> shortPixels(4 * 3 * 4, 0x80);
    HRESULT code = S_OK;
    try {
        Write(std::move(shortPixels), 4, 4, 0.5, L"thumb-");
    } catch (const winrt::hresult_error& e) {
        code = e.code();
    }
    EXPECT_EQ(code, WINCODEC_ERR_INSUFFICIENTBUFFER);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(AppTempFolder())) {
        files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(files[0]), 0u);
}

}  // namespace
}  // namespace HalvotraWindows
