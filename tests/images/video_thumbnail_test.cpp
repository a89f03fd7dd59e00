// RNWinImageThumb.createVideoThumbnail on real videos decoded by Media Foundation. colours.avi:
// four seconds at 640x360, red, green, blue, then white, one colour a second, every frame a key
// frame. The other fixtures (fixtures/make-videos.sh says how they were made) are one frame each,
// compared with ffmpeg's decode of the same frame (video_references.sh).
#include <windows.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "common/FileSystem.h"
#include "platform/winrt/media/MediaComposition.h"
#include "platform/winrt/storage/StorageFile.h"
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

// ffmpeg's BGRA decode of a fixture's frame at the thumbnail's size (suffix ".bgra") or at its
// own (".full.bgra"); empty when missing.
std::vector<uint8_t> Reference(const char* fixture, const wchar_t* suffix = L".bgra") {
    const char* folder = std::getenv("HALVOTRA_VIDEO_REFERENCES");
    if (!folder) return {};
    return ReadBytes(WinePath(folder) + L"\\" + Utf8ToWide(fixture) + suffix);
}

// A bitmap stream of the platform's composition, decoded.
Decoded DecodeImage(const winrt::Windows::Graphics::Imaging::ImageStream& image) {
    std::vector<uint8_t> bytes(static_cast<size_t>(image.Size()));
    image.Seek(0);
    for (size_t at = 0; at < bytes.size();) {
        const uint32_t read =
            image.ReadBlocking(bytes.data() + at, static_cast<uint32_t>(bytes.size() - at));
        if (read == 0) break;
        at += read;
    }
    return DecodeWithWic(bytes);
}

// The frame at a time (in 100 ns ticks) of a composition, at its own size, as the platform gives
// it (a lossless bitmap, before the JPEG writer).
Decoded PlatformFrame(const winrt::Windows::Media::Editing::MediaComposition& composition,
                      int64_t ticks) {
    using winrt::Windows::Media::Editing::VideoFramePrecision;
    return DecodeImage(composition
                           .GetThumbnailAsync(winrt::Windows::Foundation::TimeSpan(ticks), 0, 0,
                                              VideoFramePrecision::NearestKeyFrame)
                           .get());
}

winrt::Windows::Media::Editing::MediaComposition CompositionOf(const char* fixture) {
    using namespace winrt::Windows::Media::Editing;
    const auto file =
        winrt::Windows::Storage::StorageFile::GetFileFromPathAsync(Utf8ToWide(Fixture(fixture)))
            .get();
    MediaComposition composition;
    composition.Clips().Append(MediaClip::CreateFromFileAsync(file).get());
    return composition;
}

// The mean colour of a w x h box of a BGRA image.
std::array<double, 3> BoxMean(const std::vector<uint8_t>& bgra, uint32_t width, uint32_t x0,
                              uint32_t y0, uint32_t w, uint32_t h) {
    std::array<double, 3> sum{};
    for (uint32_t y = y0; y < y0 + h; ++y) {
        for (uint32_t x = x0; x < x0 + w; ++x) {
            for (int c = 0; c < 3; ++c) sum[c] += bgra[(size_t(y) * width + x) * 4 + c];
        }
    }
    for (double& value : sum) value /= double(w) * h;
    return sum;
}

// The flat runs of a row of a BGRA image: where no channel moves by more than 24 levels from
// the run's first pixel, at least 16 pixels long. Each as [first, last).
std::vector<std::pair<uint32_t, uint32_t>> FlatRuns(const std::vector<uint8_t>& bgra,
                                                    uint32_t width, uint32_t y) {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    const uint8_t* row = bgra.data() + size_t(y) * width * 4;
    for (uint32_t first = 0, x = 1; x <= width; ++x) {
        bool same = x < width;
        for (int c = 0; c < 3 && same; ++c)
            same = std::abs(row[x * 4 + c] - row[first * 4 + c]) <= 24;
        if (same) continue;
        if (x - first >= 16) runs.emplace_back(first, x);
        first = x;
    }
    return runs;
}

// A fixture and the size of its thumbnail.
struct Frame {
    const char* fixture;
    uint32_t width;
    uint32_t height;
};

// The thumbnail of a fixture's frame, decoded, beside ffmpeg's reference of it.
struct Compared {
    Decoded ours;
    std::vector<uint8_t> reference;
};

class VideoThumbnailTest : public testing::Test {
protected:
    void SetUp() override {
        m_video = Fixture("colours.avi");
        ASSERT_FALSE(m_video.empty()) << "HALVOTRA_IMAGE_FIXTURES is not set";
        // Each test counts the files it leaves in the module's folder.
        RemovePath(AppTempFolder());
    }
    PromiseResult Thumbnail(const json& args) {
        return m_runtime.CallPromise("RNWinImageThumb", "createVideoThumbnail", args, 60s);
    }
    Compared ThumbnailAndReference(const Frame& f);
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

Compared VideoThumbnailTest::ThumbnailAndReference(const Frame& f) {
    Compared out;
    const PromiseResult result = Thumbnail(json::array({Fixture(f.fixture), 500}));
    EXPECT_TRUE(result.resolved) << f.fixture << " " << result.message;
    if (!result.resolved) return out;
    EXPECT_EQ(result.value["width"], double(f.width)) << f.fixture;
    EXPECT_EQ(result.value["height"], double(f.height)) << f.fixture;
    out.ours = DecodeWithWic(ReadBytes(UrlToPath(result.value["path"].get<std::string>())));
    EXPECT_EQ(out.ours.size, (PixelSize{f.width, f.height})) << f.fixture;
    out.reference = Reference(f.fixture);
    EXPECT_EQ(out.reference.size(), size_t(f.width) * f.height * 4)
        << f.fixture << ": no reference (HALVOTRA_VIDEO_REFERENCES)";
    if (out.ours.size != PixelSize{f.width, f.height}) out.reference.clear();
    return out;
}

// Decoders pad rows that are not a multiple of 4 or 8 bytes long; read with a guessed pitch the
// picture comes out sheared and its colours smeared (PSNR about 5 dB).
TEST_F(VideoThumbnailTest, FramesMatchFfmpegsDecodeAtAnyWidth) {
    const Frame frames[] = {
        {"h264-322x180.mp4", 320, 179},           {"h264-854x480-bt709.mp4", 320, 180},
        {"mjpeg-322x180.avi", 320, 179},          {"mjpeg-854x480.avi", 320, 180},
        {"h264-322x180-fullrange.mp4", 320, 179}, {"h264-1280x720.mp4", 320, 180},
    };
    for (const Frame& f : frames) {
        const Compared c = ThumbnailAndReference(f);
        if (c.reference.empty()) continue;
        EXPECT_GT(Psnr(c.ours.pixels, c.reference), 25.0) << f.fixture;
    }
}

// The frame as the platform gives it, at its own size, against ffmpeg's: the colour bars of the
// lower half (the middle half of each bar as ffmpeg's frame shows it) within a few levels when
// the file's matrix (BT.601, BT.709, or by size when untagged) and range (studio or full) are
// followed. A wrong matrix moves greens and reds by 10-30 levels, a wrong range stretches or
// flattens every bar by up to 16.
TEST_F(VideoThumbnailTest, ColoursFollowTheFilesMatrixAndRange) {
    const Frame frames[] = {
        {"h264-322x180.mp4", 322, 180},           {"h264-854x480-bt709.mp4", 854, 480},
        {"mjpeg-322x180.avi", 322, 180},          {"mjpeg-854x480.avi", 854, 480},
        {"h264-322x180-fullrange.mp4", 322, 180}, {"h264-1280x720.mp4", 1280, 720},
    };
    for (const Frame& f : frames) {
        const Decoded ours = PlatformFrame(CompositionOf(f.fixture), 5'000'000);
        const std::vector<uint8_t> theirs = Reference(f.fixture, L".full.bgra");
        ASSERT_EQ(ours.size, (PixelSize{f.width, f.height})) << f.fixture;
        ASSERT_EQ(theirs.size(), ours.pixels.size()) << f.fixture << ": no reference";
        const uint32_t top = f.height * 5 / 8, rows = f.height / 4;
        const auto bars = FlatRuns(theirs, f.width, top + rows / 2);
        EXPECT_EQ(bars.size(), 8u) << f.fixture;
        for (const auto& [first, last] : bars) {
            const uint32_t x0 = first + (last - first) / 4, columns = (last - first) / 2;
            const auto a = BoxMean(ours.pixels, f.width, x0, top, columns, rows);
            const auto b = BoxMean(theirs, f.width, x0, top, columns, rows);
            for (int channel = 0; channel < 3; ++channel) {
                EXPECT_NEAR(a[channel], b[channel], 2.0)
                    << f.fixture << " bar at " << first << " channel "
                    << "BGR"[channel];
            }
        }
    }
}

// The reader that opened the clip serves the first frame and stays for the next, which seeks
// again, backwards too; frames asked for at once each get a reader.
TEST_F(VideoThumbnailTest, OneCompositionGivesFrameAfterFrame) {
    const auto composition = CompositionOf("colours.avi");
    EXPECT_EQ(ColourName(PlatformFrame(composition, 25'000'000).At(320, 180)), 'B');
    EXPECT_EQ(ColourName(PlatformFrame(composition, 2'500'000).At(320, 180)), 'R');
    EXPECT_EQ(ColourName(PlatformFrame(composition, 35'000'000).At(320, 180)), 'W');
    // Four at once, a few times over: a shared reader would serve one frame's seek to another.
    using winrt::Windows::Foundation::IAsyncOperation;
    using winrt::Windows::Foundation::TimeSpan;
    using winrt::Windows::Graphics::Imaging::ImageStream;
    using winrt::Windows::Media::Editing::VideoFramePrecision;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::pair<char, IAsyncOperation<ImageStream>>> frames;
        for (const char colour : {'R', 'G', 'B', 'W'}) {
            const int64_t second = colour == 'R' ? 0 : colour == 'G' ? 1 : colour == 'B' ? 2 : 3;
            frames.emplace_back(
                colour, composition.GetThumbnailAsync(TimeSpan(second * 10'000'000 + 5'000'000), 0,
                                                      0, VideoFramePrecision::NearestKeyFrame));
        }
        for (const auto& [colour, frame] : frames)
            EXPECT_EQ(ColourName(DecodeImage(frame.get()).At(320, 180)), colour) << round;
    }
}

// A phone holds the camera on its side and says so in the track's matrix; the thumbnail is turned
// as ffmpeg turns it for display.
TEST_F(VideoThumbnailTest, RotatedVideosComeUpright) {
    const Frame frames[] = {
        {"h264-322x180-rotate90.mp4", 320, 572},
        {"h264-322x180-rotate180.mp4", 320, 179},
        {"h264-322x180-rotate270.mp4", 320, 572},
    };
    for (const Frame& f : frames) {
        const Compared c = ThumbnailAndReference(f);
        if (c.reference.empty()) continue;
        EXPECT_GT(Psnr(c.ours.pixels, c.reference), 25.0) << f.fixture;
    }
}

}  // namespace
}  // namespace HalvotraWindows
