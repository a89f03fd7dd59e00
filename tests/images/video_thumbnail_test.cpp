// RNWinImageThumb.createVideoThumbnail on a real video decoded by Media Foundation: four seconds
// at 640x360, red, green, blue, then white, one colour a second, every frame a key frame.
#include <windows.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "tests/images/ImageTestSupport.h"
#include "tests/images/ModuleTestSupport.h"

namespace HalvotraWindows {
namespace {

using namespace ImageTests;
using Testing::PromiseResult;
using Testing::TestRuntime;
using namespace std::chrono_literals;

std::string Fixture(const char* name) {
    const char* folder = std::getenv("HALVOTRA_IMAGE_FIXTURES");
    if (!folder) return {};
    return WideToUtf8(WinePath(folder)) + "\\" + name;
}

class VideoThumbnailTest : public testing::Test {
protected:
    void SetUp() override {
        m_video = Fixture("colours.avi");
        ASSERT_FALSE(m_video.empty()) << "HALVOTRA_IMAGE_FIXTURES is not set";
        // Each test counts the files it leaves in the module's folder.
        std::error_code ignored;
        std::filesystem::remove_all(AppTempFolder(), ignored);
    }
    PromiseResult Thumbnail(const json& args) {
        return m_runtime.CallPromise("RNWinImageThumb", "createVideoThumbnail", args, 60s);
    }
    std::string m_video;
    TestRuntime m_runtime;
};

TEST_F(VideoThumbnailTest, WebAddressesAreRefusedBeforeAnythingIsRead) {
    for (const char* url :
         {"http://127.0.0.1/v.mp4", "https://example.invalid/v.mp4", "httpvideo.avi", "http"}) {
        const PromiseResult result = Thumbnail(json::array({url, 1000}));
        EXPECT_FALSE(result.resolved) << url;
        EXPECT_EQ(result.message, "NO_URL") << url;
    }
    // Capitals pass the test and are taken as a (relative, so refused) path.
    const PromiseResult upper = Thumbnail(json::array({"HTTP://127.0.0.1/v.mp4", 1000}));
    EXPECT_FALSE(upper.resolved);
    EXPECT_EQ(upper.message, PlatformMessage(E_INVALIDARG));
    EXPECT_EQ(FilesIn(AppTempFolder()), 0u);
}

TEST_F(VideoThumbnailTest, TakesTheFrameOfTheAskedTimeAt320PixelsWide) {
    struct Case {
        double timeMs;
        char colour;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {{250, 'R'}, {1500, 'G'}, {0, 'G'},   {-40, 'G'},
                          {nan, 'G'}, {2500, 'B'}, {3900, 'W'}};
    std::set<std::string> paths;
    for (const Case& c : cases) {
        const PromiseResult result = Thumbnail(json::array({m_video, c.timeMs}));
        ASSERT_TRUE(result.resolved) << c.timeMs << " " << result.message;
        const json& value = result.value;
        EXPECT_EQ(value["width"], 320.0);
        EXPECT_EQ(value["height"], 180.0);
        const std::string url = value["path"].get<std::string>();
        EXPECT_TRUE(std::regex_match(url, std::regex("file:///.*/vthumb-[0-9A-F]{16}\\.jpg")))
            << url;
        paths.insert(url);
        const Decoded jpeg = DecodeWithWic(ReadBytes(UrlToPath(url)));
        ASSERT_EQ(jpeg.size, (PixelSize{320, 180}));
        EXPECT_EQ(ColourName(jpeg.At(160, 90)), c.colour) << "time " << c.timeMs;
        EXPECT_EQ(ColourName(jpeg.At(0, 0)), c.colour) << "time " << c.timeMs;
    }
    EXPECT_EQ(paths.size(), std::size(cases));
    // A "file://" URL of the same video.
    std::string url = "file:///" + m_video;
    for (char& ch : url) {
        if (ch == '\\') ch = '/';
    }
    EXPECT_TRUE(Thumbnail(json::array({url, 2000})).resolved);
}

TEST_F(VideoThumbnailTest, WhatHasNoFrameRejectsWithThePlatformMessage) {
    const std::wstring text = g_temp->Folder() + L"\\notes.avi";
    WriteBytes(text, std::vector<uint8_t>(2000, 'x'));
    struct Case {
        json args;
        HRESULT code;
    };
    const Case cases[] = {
        {json::array({m_video, 4000}), E_INVALIDARG},
        {json::array({m_video, 1e9}), E_INVALIDARG},
        {json::array({WideToUtf8(g_temp->Folder() + L"\\missing.avi"), 1000}),
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {json::array(), E_INVALIDARG},
    };
    for (const Case& c : cases) {
        const PromiseResult result = Thumbnail(c.args);
        ASSERT_TRUE(result.settled);
        EXPECT_FALSE(result.resolved) << c.args.dump();
        EXPECT_EQ(result.message, PlatformMessage(c.code)) << c.args.dump();
    }
    const PromiseResult notVideo = Thumbnail(json::array({WideToUtf8(text), 1000}));
    EXPECT_FALSE(notVideo.resolved);
    EXPECT_NE(notVideo.message, "VTHUMB_ERR");
    EXPECT_EQ(FilesIn(AppTempFolder()), 0u);
}

}  // namespace
}  // namespace HalvotraWindows
