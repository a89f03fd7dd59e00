// RNWinImageThumb.compress, driven as JavaScript drives it, on real files decoded through WIC.
#include <windows.h>
#include <psapi.h>
#include <wincodec.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "common/FileSystem.h"
#include "codecs/JpegEncoder.h"
#include "tests/images/ImageTestSupport.h"
#include "tests/images/ModuleTestSupport.h"
#include "testkit/ProcessFigures.h"

namespace HalvotraWindows {
namespace {

using namespace ImageTests;
using Testing::PromiseResult;
using Testing::TestRuntime;
using Testing::WorkingSetMiB;
using namespace std::chrono_literals;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class CompressTest : public testing::Test {
protected:
    void SetUp() override {
        // Each test counts the files it leaves in the module's folder.
        RemovePath(AppTempFolder());
    }
    std::wstring Source(const std::wstring& name, const std::vector<uint8_t>& bytes) {
        const std::wstring path = g_temp->Folder() + L"\\" + name;
        WriteBytes(path, bytes);
        return path;
    }
    static std::vector<uint8_t> Jpeg(PixelSize size, int orientation = 1) {
        return JpegWithOrientation(Gradient(size), size, orientation);
    }
    // The system's text for a code, which must have one.
    static std::string SystemText(HRESULT code) {
        const std::string text = WideToUtf8(winrt::SystemMessageText(code));
        EXPECT_FALSE(text.empty()) << std::hex << code;
        return text;
    }
    PromiseResult Compress(const json& args) {
        return m_runtime.CallPromise("RNWinImageThumb", "compress", args, 60s);
    }
    // Resolves, names a "thumb-" file in the module's folder, and gives the decoded result.
    Decoded Compressed(const json& args, std::vector<uint8_t>* bytes = nullptr) {
        const PromiseResult result = Compress(args);
        EXPECT_TRUE(result.resolved) << args.dump() << " " << result.message;
        if (!result.resolved) return {};
        const std::string url = result.value.get<std::string>();
        EXPECT_TRUE(std::regex_match(url, std::regex("file:///.*/thumb-[0-9A-F]{16}\\.jpg")))
            << url;
        const std::wstring path = UrlToPath(url);
        EXPECT_EQ(std::filesystem::path(path).parent_path(),
                  std::filesystem::path(AppTempFolder()));
        const auto written = ReadBytes(path);
        if (bytes) *bytes = written;
        return DecodeWithWic(written);
    }
    TestRuntime m_runtime;
};

TEST_F(CompressTest, FitsWithinTheBoundsThatCountAndNeverEnlarges) {
    const std::string big = WideToUtf8(Source(L"big.jpg", Jpeg({4000, 3000})));
    // Turned a quarter by its EXIF block: bounded by its upright size.
    const std::string upright = WideToUtf8(Source(L"upright.jpg", Jpeg({4000, 3000}, 6)));
    const std::string hd = WideToUtf8(Source(L"hd.jpg", Jpeg({1920, 1080})));
    // A BMP under a JPEG name: the content picks the decoder.
    const std::string small =
        WideToUtf8(Source(L"small.jpg", EncodeBmp(Gradient({800, 600}), {800, 600})));
    const std::string tiny = WideToUtf8(Source(L"tiny.jpg", Jpeg({7, 5})));
    const std::string line = WideToUtf8(Source(L"line.jpg", Jpeg({1000, 1})));
    const std::string square = WideToUtf8(Source(L"square.jpg", Jpeg({3, 3})));
    struct Case {
        const std::string& source;
        double maxWidth, maxHeight;
        PixelSize expected;
    };
    const Case cases[] = {
        {big, 1000, 1000, {1000, 750}}, {upright, 1000, 1000, {750, 1000}},
        {big, 1000, 0, {1000, 750}},    {big, 0, 600, {800, 600}},
        {hd, 1280, kNaN, {1280, 720}},  {small, 1600, 1200, {800, 600}},
        {small, kNaN, -5, {800, 600}},  {small, kInf, kInf, {800, 600}},
        {tiny, 2, 2, {2, 1}},           {line, 10, 0, {10, 1}},
        {square, 1, 0, {1, 1}},         {big, 0, 0, {4000, 3000}},
        {big, -1, kNaN, {4000, 3000}},
    };
    for (const Case& c : cases) {
        const Decoded out = Compressed(json::array({c.source, c.maxWidth, c.maxHeight, 0.9}));
        EXPECT_EQ(out.size, c.expected) << c.source << " " << c.maxWidth << "x" << c.maxHeight;
    }
}

TEST_F(CompressTest, EveryExifOrientationLandsEachCornerUpright) {
    // Stored: red top-left, green top-right, blue bottom-left, white bottom-right.
    struct Case {
        int orientation;
        const char* corners;  // top-left, top-right, bottom-left, bottom-right
    };
    const Case cases[] = {{1, "RGBW"}, {2, "GRWB"}, {3, "WBGR"}, {4, "BWRG"},
                          {5, "RBGW"}, {6, "BRWG"}, {7, "WGBR"}, {8, "GWRB"}};
    const PixelSize stored{64, 48};
    for (const Case& c : cases) {
        const std::string source =
            WideToUtf8(Source(L"o" + std::to_wstring(c.orientation) + L".jpg",
                              JpegWithOrientation(Quadrants(stored), stored, c.orientation)));
        for (const double bound : {0.0, 32.0}) {
            const Decoded out = Compressed(json::array({source, bound, bound, 0.9}));
            const bool turned = c.orientation >= 5;
            const PixelSize full = turned ? PixelSize{48, 64} : PixelSize{64, 48};
            const PixelSize expected = bound == 0 ? full
                                       : turned   ? PixelSize{24, 32}
                                                  : PixelSize{32, 24};
            ASSERT_EQ(out.size, expected) << c.orientation;
            const uint32_t w = out.size.width - 1, h = out.size.height - 1;
            const std::string corners = {ColourName(out.At(0, 0)), ColourName(out.At(w, 0)),
                                         ColourName(out.At(0, h)), ColourName(out.At(w, h))};
            EXPECT_EQ(corners, c.corners) << "orientation " << c.orientation << " bound " << bound;
        }
    }
}

TEST_F(CompressTest, ShrinkingAveragesFineDetailInsteadOfPickingPixels) {
    // One-pixel checkerboards and stripes of black and white: every pixel of a shrunk copy covers
    // about as much black as white, so it is mid grey (127.5); a copy that picks pixels shows
    // black and white.
    const PixelSize size{402, 302};
    std::vector<uint8_t> checker(size_t(size.width) * size.height * 4, 255),
        stripes(checker.size(), 255);
    for (uint32_t y = 0; y < size.height; ++y) {
        for (uint32_t x = 0; x < size.width; ++x) {
            std::fill_n(&checker[(size_t(y) * size.width + x) * 4], 3, (x + y) % 2 ? 255 : 0);
            std::fill_n(&stripes[(size_t(y) * size.width + x) * 4], 3, y % 2 ? 255 : 0);
        }
    }
    for (const auto& [name, pixels] :
         {std::pair{L"checker.bmp", &checker}, std::pair{L"stripes.bmp", &stripes}}) {
        const std::string source = WideToUtf8(Source(name, EncodeBmp(*pixels, size)));
        const Decoded out = Compressed(json::array({source, 100, 100, 1.0}));
        ASSERT_EQ(out.size, (PixelSize{100, 75}));
        int lowest = 255, highest = 0;
        for (size_t i = 0; i < out.pixels.size(); ++i) {
            if (i % 4 == 3) continue;
            lowest = std::min<int>(lowest, out.pixels[i]);
            highest = std::max<int>(highest, out.pixels[i]);
        }
        // A 4.02 shrink covers 4 or 5 columns and rows: at worst 9 of 16.08 one colour.
        EXPECT_GE(lowest, 110) << WideToUtf8(name);
        EXPECT_LE(highest, 145) << WideToUtf8(name);
    }
}

TEST_F(CompressTest, AwkwardFilesShrinkCloseToAnIndependentDecodeAndScale) {
    // Each fixture decoded by djpeg (ImageMagick for CMYK and PNG) and shrunk by ImageMagick's
    // -scale, which averages the area each pixel covers (make-image-fixtures.sh). The floor is
    // that reference's own PSNR after a 4:2:0 JPEG at quality 100 (cjpeg, djpeg) less 1 dB: what
    // an exact shrink followed by an encoder like ours keeps. Above 45 dB the last level of
    // rounding in two exact shrinks differs more than that: the floor stays at 44. ImageMagick
    // reads no DX10 header: that texture holds the DXT1 file's blocks and has its reference.
    struct Case {
        const char* fixture;
        double maxWidth, maxHeight;
        PixelSize size;
        double floor;
        const char* reference = nullptr;
    };
    const Case cases[] = {
        {"photo-420.jpg", 60, 60, {60, 45}, 32.17 - 1},
        {"photo-422.jpg", 60, 60, {60, 45}, 31.15 - 1},
        {"photo-444.jpg", 60, 60, {60, 45}, 30.22 - 1},
        {"photo-progressive.jpg", 60, 60, {60, 45}, 32.17 - 1},
        {"photo-grey.jpg", 60, 60, {60, 45}, 44},
        {"photo-cmyk.jpg", 60, 60, {60, 45}, 30.22 - 1},
        {"photo-16bit.png", 60, 60, {60, 45}, 30.22 - 1},
        {"column-1x300.jpg", 100, 100, {1, 100}, 31.50 - 1},
        {"row-300x1.jpg", 100, 100, {100, 1}, 44},
        {"picture-raw.tga", 60, 60, {60, 45}, 30.22 - 1},
        {"picture-rle.tga", 60, 60, {60, 45}, 30.22 - 1},
        {"texture-plain.dds", 60, 60, {60, 45}, 30.22 - 1},
        {"texture-dxt1.dds", 60, 60, {60, 45}, 29.32 - 1},
        {"texture-dx10.dds", 60, 60, {60, 45}, 29.32 - 1, "texture-dxt1"},
        {"photo.jxr", 60, 60, {60, 45}, 30.26 - 1},
    };
    for (const Case& c : cases) {
        const std::wstring name = Utf8ToWide(c.fixture);
        const std::string source = WideToUtf8(Source(name, FixtureBytes(c.fixture)));
        const Decoded out = Compressed(json::array({source, c.maxWidth, c.maxHeight, 1.0}));
        ASSERT_EQ(out.size, c.size) << c.fixture;
        const std::string stem =
            c.reference ? c.reference
                        : std::string(c.fixture).substr(0, std::string(c.fixture).find('.'));
        const Decoded reference =
            DecodeWithWic(FixtureBytes("ref-" + stem + "-" + std::to_string(c.size.width) + "x" +
                                       std::to_string(c.size.height) + ".png"));
        ASSERT_EQ(reference.size, c.size) << c.fixture;
        EXPECT_GE(Psnr(out.pixels, reference.pixels), c.floor) << c.fixture;
    }
}

TEST_F(CompressTest, TheOrientationCountsWhereverExifReadersFindIt) {
    using namespace ImageFiles;
    const PixelSize stored{64, 48};
    const std::vector<uint8_t> quadrants = Quadrants(stored);
    const Bytes jpeg = EncodeJpeg(quadrants.data(), 64, 48, 64 * 4, 95, 1);
    struct Case {
        const wchar_t* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {L"long.jpg", InsertAfterStart(jpeg, ExifBlock(6, 4))},
        {L"long-little.jpg", InsertAfterStart(jpeg, ExifBlock(6, 4, false))},
        {L"after-xmp.jpg", InsertAfterStart(jpeg, Join({XmpSegment(), ExifBlock(6)}))},
        {L"far.jpg", InsertAfterStart(jpeg, Join({LargeAppSegments(5), ExifBlock(6)}))},
        {L"after-frame.jpg", InsertAfterFrame(jpeg, ExifBlock(6))},
    };
    for (const Case& c : cases) {
        const Decoded out =
            Compressed(json::array({WideToUtf8(Source(c.name, c.bytes)), 0, 0, 0.9}));
        ASSERT_EQ(out.size, (PixelSize{48, 64})) << WideToUtf8(c.name);
        const std::string corners = {ColourName(out.At(0, 0)), ColourName(out.At(47, 0)),
                                     ColourName(out.At(0, 63)), ColourName(out.At(47, 63))};
        EXPECT_EQ(corners, "BRWG") << WideToUtf8(c.name);
    }
}

TEST_F(CompressTest, TheWrittenFileCarriesTheMappedQuality) {
    const std::string source = WideToUtf8(Source(L"q.png.jpg", Jpeg({240, 180})));
    struct Case {
        double quality;
        int stored;  // on the 1..100 scale of the tables
    };
    const Case cases[] = {{0.8, 80}, {1.0, 100}, {1.5, 100}, {kInf, 100}, {0.05, 5},
                          {0.0, 10}, {-3, 10},   {kNaN, 10}, {0.1, 10}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        const Decoded out = Compressed(json::array({source, 0, 0, c.quality}), &bytes);
        EXPECT_EQ(out.size, (PixelSize{240, 180}));
        const auto tables = QuantTables(bytes);
        EXPECT_EQ(tables[0], ToVector(ScaledQuantTable(false, c.stored))) << c.quality;
        EXPECT_EQ(tables[1], ToVector(ScaledQuantTable(true, c.stored))) << c.quality;
    }
    // On one image, a higher quality never gives a smaller file.
    size_t previous = 0;
    for (const double quality : {0.05, 0.1, 0.3, 0.5, 0.8, 0.95, 1.0}) {
        std::vector<uint8_t> bytes;
        Compressed(json::array({source, 0, 0, quality}), &bytes);
        EXPECT_GE(bytes.size(), previous) << quality;
        previous = bytes.size();
    }
}

TEST_F(CompressTest, FailuresRejectWithThePlatformMessageAndWriteNothing) {
    const std::wstring text = Source(L"notes.jpg", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm'});
    const std::wstring held = Source(L"held.jpg", Jpeg({16, 16}));
    const std::wstring bomb =
        Source(L"bomb.jpg", ImageFiles::WithDeclaredSize(Jpeg({64, 64}), 60000, 60000));
    HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // Codes the system has a text for reject with that text; imaging codes, which have none
    // here, with the code in hexadecimal.
    const std::string notFound = SystemText(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    const std::string sharing = SystemText(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
    const std::string invalid = SystemText(E_INVALIDARG);
    struct Case {
        json args;
        std::string message;
    };
    const Case cases[] = {
        {json::array({WideToUtf8(g_temp->Folder() + L"\\missing.jpg"), 10, 10, 0.5}), notFound},
        // No decoder recognises the content.
        {json::array({WideToUtf8(text), 10, 10, 0.5}), "0x88982F50"},
        {json::array({WideToUtf8(held), 10, 10, 0.5}), sharing},
        {json::array({WideToUtf8(g_temp->Folder()), 10, 10, 0.5}), invalid},
        {json::array(), invalid},
        // A NUL would otherwise cut the path short and read the file before it.
        {json::array({WideToUtf8(held) + std::string(1, '\0') + "x.jpg", 10, 10, 0.5}), invalid},
        // Declares 60000 x 60000 pixels in a few hundred bytes.
        {json::array({WideToUtf8(bomb), 100, 100, 0.5}), "0x88982F51"},
        {json::array({WideToUtf8(bomb), 0, 0, 0.5}), "0x88982F51"},
    };
    for (const Case& c : cases) {
        const PromiseResult result = Compress(c.args);
        ASSERT_TRUE(result.settled);
        EXPECT_FALSE(result.resolved) << c.args.dump();
        EXPECT_EQ(result.code, "EUNSPECIFIED");
        EXPECT_EQ(result.message, c.message) << c.args.dump();
    }
    CloseHandle(holder);
    EXPECT_EQ(FilesIn(AppTempFolder()), 0u);
}

// Each hostile file below ended the whole process in Wine's decoders, or made them allocate
// gigabytes, before a size check that let through what it could not read. The same bytes at an
// ordinary size decode.
TEST_F(CompressTest, HostileFilesAreRefusedBeforeDecodingAndTheirOrdinaryTwinsDecode) {
    using namespace ImageFiles;
    const Bytes jpeg = PlainJpeg({640, 480});
    const Bytes bigJpeg = WithDeclaredSize(jpeg, 60000, 60000);
    const Bytes gif = FixtureBytes("frames.gif");
    struct Case {
        const char* name;
        Bytes hostile;
        Bytes ordinary;
        PixelSize fitted;  // the ordinary file within 100 x 100
    };
    const Case cases[] = {
        {"stray byte before the frame",
         InsertBeforeFrame(bigJpeg, {0x00}),
         InsertBeforeFrame(jpeg, {0x00}),
         {100, 75}},
        {"TEM before the frame",
         InsertBeforeFrame(bigJpeg, {0xFF, 0x01}),
         InsertBeforeFrame(jpeg, {0xFF, 0x01}),
         {100, 75}},
        {"RST0 before the frame",
         InsertBeforeFrame(bigJpeg, {0xFF, 0xD0}),
         InsertBeforeFrame(jpeg, {0xFF, 0xD0}),
         {100, 75}},
        {"RST5 before the frame",
         InsertBeforeFrame(bigJpeg, {0xFF, 0xD5}),
         InsertBeforeFrame(jpeg, {0xFF, 0xD5}),
         {100, 75}},
        {"frame past 256 KiB",
         InsertAfterStart(bigJpeg, LargeAppSegments(5)),
         InsertAfterStart(jpeg, LargeAppSegments(5)),
         {100, 75}},
        {"icon of a png", Icon({Png(43691, 32768, false)}), Icon({Png(640, 480)}), {100, 75}},
        {"icon of a bitmap",
         Icon({IconDib(43691, 32768, 24, 600000)}),
         Icon({IconDib(640, 480, 24, IconDibBytes(640, 480, 24))}),
         {100, 75}},
        {"icon whose second entry is huge",
         Icon({IconDib(64, 48, 24, IconDibBytes(64, 48, 24)), Png(43691, 32768, false)}),
         Icon({IconDib(64, 48, 24, IconDibBytes(64, 48, 24)), Png(640, 480)}),
         {64, 48}},
        {"png of 20000 x 20000", Png(20000, 20000, false), Png(640, 480), {100, 75}},
        {"tiff of 20000 x 20000", Tiff({{20000, 20000, false}}), Tiff({{640, 480}}), {100, 75}},
        {"tiff whose second page is huge",
         Tiff({{640, 480}, {20000, 20000, false}}),
         Tiff({{640, 480}, {64, 48}}),
         {100, 75}},
        {"gif whose second frame is huge", GifWithSecondFrame(gif, 65535, 65535), gif, {40, 30}},
        // A GIF decoder holds every frame: 300 MP, though no frame exceeds the budget.
        {"gif of frames that exceed the budget together",
         GifOfFrames({16, 16}, {3, {10000, 10000}}),
         gif,
         {40, 30}},
        {"OS2 bitmap", Bmp(65535, 65535, 12, false), Bmp(640, 480, 12), {100, 75}},
        {"bitmap", Bmp(43691, 32768, 40, false), Bmp(640, 480, 40), {100, 75}},
        {"tga of 65535 x 65535",
         Patched(Patched(FixtureBytes("picture-rle.tga"), 12, 65535, 2, false), 14, 65535, 2,
                 false),
         FixtureBytes("picture-rle.tga"),
         {100, 75}},
        {"dds of 20000 x 20000",
         Patched(Patched(FixtureBytes("texture-plain.dds"), 12, 20000, 4, false), 16, 20000, 4,
                 false),
         FixtureBytes("texture-plain.dds"),
         {100, 75}},
    };
    for (const Case& c : cases) {
        const std::wstring name = Utf8ToWide(c.name);
        const PromiseResult refused = Compress(
            json::array({WideToUtf8(Source(name + L".hostile", c.hostile)), 100, 100, 0.5}));
        EXPECT_FALSE(refused.resolved) << c.name;
        EXPECT_EQ(refused.message, "0x88982F51") << c.name;
        const Decoded ordinary = Compressed(
            json::array({WideToUtf8(Source(name + L".ordinary", c.ordinary)), 100, 100, 0.5}));
        EXPECT_EQ(ordinary.size, c.fitted) << c.name;
    }
}

// How far the process's working set rose above where it started while f ran, sampled every
// millisecond from another thread (the peak counter of the process would keep any earlier
// test's peak).
template <class F>
double WorkingSetRiseMiB(F&& f) {
    const double start = WorkingSetMiB();
    std::atomic<bool> done{false};
    std::atomic<double> highest{start};
    std::thread sampler([&] {
        while (!done) {
            highest = std::max(highest.load(), WorkingSetMiB());
            Sleep(1);
        }
    });
    f();
    done = true;
    sampler.join();
    return std::max(highest.load(), WorkingSetMiB()) - start;
}

TEST_F(CompressTest, FilesThatOnlyDeclareTheirSizeCostNoFullSizeMemory) {
    using namespace ImageFiles;
    // Within the budget, but holding no pixels: the decoder fails at its first row. Nothing may
    // have written a full-size buffer before (16000 x 16000 of BGRA is 977 MiB).
    struct Case {
        const wchar_t* name;
        Bytes bytes;
        double maxWidth;
    };
    const Case cases[] = {
        {L"declared.tif", Tiff({{16000, 16000, false}}), 0},
        {L"declared.png", Png(16000, 16000, false), 0},
        {L"scaled.tif", Tiff({{16000, 16000, false}}), 1000},
        // Past the budget: refused unread.
        {L"bomb.png", Png(20000, 20000, false), 0},
    };
    for (const Case& c : cases) {
        const std::string source = WideToUtf8(Source(c.name, c.bytes));
        PromiseResult result;
        const double rise = WorkingSetRiseMiB([&] {
            result = Compress(json::array({source, c.maxWidth, c.maxWidth, 0.5}));
        });
        EXPECT_FALSE(result.resolved) << WideToUtf8(c.name);
        EXPECT_LT(rise, 64.0) << WideToUtf8(c.name) << " " << result.message;
    }
}

TEST_F(CompressTest, WhatTheSizeCheckCannotReadIsRefusedUnlessNoDecoderKnowsIt) {
    using namespace ImageFiles;
    // A file of a format read here whose sizes cannot be read is refused with the size error.
    // Wine's icon decoder refuses cursors: a cursor is content of a format the check does not
    // know, refused as such where some decoder's pattern claims it (the TGA decoder's loose
    // patterns claim the first: its entry is under 64 KiB; its header is no TGA's), or as
    // content no decoder recognises.
    const std::vector<uint8_t> dds = {'D', 'D', 'S', ' ', 124, 0, 0, 0, 7, 0x10, 0, 0,
                                      0,   0,   0,   0,   0,   0, 0, 0, 0, 0,    0, 0};
    const Bytes jpeg = PlainJpeg({64, 48});
    Bytes tiffNoWidth = Tiff({{64, 48}});
    tiffNoWidth[8 + 2] = 0x2D;  // tag 256 becomes 301, which is no size
    struct Case {
        const wchar_t* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    const Case cases[] = {
        // Formats read here whose sizes cannot be read.
        {L"cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + 100), "0x88982F51"},
        {L"scan-first.jpg", InsertBeforeFrame(jpeg, {0xFF, 0xDA, 0, 2}), "0x88982F51"},
        {L"odd-header.bmp", Bmp(64, 48, 20), "0x88982F51"},
        {L"no-width.tif", tiffNoWidth, "0x88982F51"},
        {L"texture.dds", dds, "0x88982F51"},
        {L"pointer.cur", Icon({IconDib(64, 48, 24, IconDibBytes(64, 48, 24))}, 2), "0x88982F07"},
        {L"arrow.cur", Icon({IconDib(43691, 32768, 24, 600000)}, 2), "0x88982F50"},
        {L"text.jpg", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}, "0x88982F50"},
        {L"empty.png", {}, "0x88982F50"},
    };
    for (const Case& c : cases) {
        const PromiseResult result =
            Compress(json::array({WideToUtf8(Source(c.name, c.bytes)), 0, 0, 0.5}));
        EXPECT_FALSE(result.resolved) << WideToUtf8(c.name);
        EXPECT_EQ(result.code, "EUNSPECIFIED") << WideToUtf8(c.name);
        EXPECT_EQ(result.message, c.message) << WideToUtf8(c.name);
    }
    EXPECT_EQ(FilesIn(AppTempFolder()), 0u);
}

// The size check reads these formats before any decoder is looked for: a bomb is refused with
// the size error, an ordinary file goes to the decoder of its format, which Wine lacks for
// WebP, HEIF and AVIF (Windows has them as image extensions): no decoder recognises it.
TEST_F(CompressTest, FormatsWithoutADecoderHereAreSizedFirstThenFindNone) {
    using namespace ImageFiles;
    const Bytes webp = FixtureBytes("photo-alpha.webp");
    const Bytes heic = FixtureBytes("photo.heic");
    const Bytes avif = FixtureBytes("photo.avif");
    const size_t heicTile = FindAll(heic, "ispe").at(0) + 8;
    const size_t avifImage = FindAll(avif, "ispe").at(0) + 8;
    struct Case {
        const wchar_t* name;
        Bytes bytes;
        const char* message;
    };
    const Case cases[] = {
        {L"photo.webp", webp, "0x88982F50"},
        {L"photo-lossless.webp", FixtureBytes("photo-lossless.webp"), "0x88982F50"},
        {L"frames.webp", FixtureBytes("frames.webp"), "0x88982F50"},
        {L"photo.heic", heic, "0x88982F50"},
        {L"photo.avif", avif, "0x88982F50"},
        {L"grid.avif", FixtureBytes("photo-grid.avif"), "0x88982F50"},
        // A canvas of 20000 x 20000 (its width and height less one, 24 bits each).
        {L"canvas.webp", Patched(Patched(webp, 24, 19999, 3, false), 27, 19999, 3, false),
         "0x88982F51"},
        {L"tile.heic", Patched(Patched(heic, heicTile, 20000, 4), heicTile + 4, 20000, 4),
         "0x88982F51"},
        {L"image.avif", Patched(Patched(avif, avifImage, 20000, 4), avifImage + 4, 20000, 4),
         "0x88982F51"},
    };
    for (const Case& c : cases) {
        const PromiseResult result =
            Compress(json::array({WideToUtf8(Source(c.name, c.bytes)), 100, 100, 0.5}));
        EXPECT_FALSE(result.resolved) << WideToUtf8(c.name);
        EXPECT_EQ(result.code, "EUNSPECIFIED") << WideToUtf8(c.name);
        EXPECT_EQ(result.message, c.message) << WideToUtf8(c.name);
    }
    EXPECT_EQ(FilesIn(AppTempFolder()), 0u);
}

TEST_F(CompressTest, AnImageWithoutPixelsRejectsNoSizeAndWritesNothing) {
    for (const int field : {18, 22}) {  // the BMP header's width, then its height
        std::vector<uint8_t> bmp = EncodeBmp(Gradient({4, 4}), {4, 4});
        std::fill_n(bmp.begin() + field, 4, 0);
        const std::wstring path = Source(L"empty" + std::to_wstring(field) + L".bmp", bmp);
        const PromiseResult result = Compress(json::array({WideToUtf8(path), 100, 100, 0.5}));
        EXPECT_FALSE(result.resolved);
        EXPECT_EQ(result.message, "NO_SIZE") << field;
    }
    EXPECT_EQ(FilesIn(AppTempFolder()), 0u);
}

TEST_F(CompressTest, ResultsAreNewFilesThatCompressReadsBack) {
    // A "file://" URL with an escaped space as the first source.
    const std::wstring path = Source(L"with space.jpg", Jpeg({400, 300}));
    std::string url = "file:///" + WideToUtf8(path);
    for (size_t at; (at = url.find(' ')) != std::string::npos;) url.replace(at, 1, "%20");
    for (char& ch : url) {
        if (ch == '\\') ch = '/';
    }
    const PromiseResult first = Compress(json::array({url, 200, 200, 0.7}));
    ASSERT_TRUE(first.resolved) << first.message;
    // The result fed back, after the output folder was removed: it is made again.
    const std::wstring firstCopy = g_temp->Folder() + L"\\first copy.jpg";
    std::filesystem::copy_file(UrlToPath(first.value.get<std::string>()), firstCopy);
    ASSERT_EQ(RemovePath(AppTempFolder()), DWORD(ERROR_SUCCESS));
    std::string copyUrl = "file:///" + WideToUtf8(firstCopy);
    for (size_t at; (at = copyUrl.find(' ')) != std::string::npos;) copyUrl.replace(at, 1, "%20");
    const PromiseResult again = Compress(json::array({copyUrl, 100, 0, 0.7}));
    ASSERT_TRUE(again.resolved) << again.message;
    EXPECT_EQ(DecodeWithWic(ReadBytes(UrlToPath(again.value.get<std::string>()))).size,
              (PixelSize{100, 75}));
    const PromiseResult back = Compress(json::array({again.value, 0, 0, 0.7}));
    ASSERT_TRUE(back.resolved) << back.message;
    EXPECT_NE(back.value, again.value);

    // Calls at once each get a file of their own.
    std::vector<TestRuntime::PendingPromise> pending;
    for (int i = 0; i < 8; ++i) {
        pending.push_back(
            m_runtime.StartPromise("RNWinImageThumb", "compress", json::array({url, 50, 50, 0.5})));
    }
    std::set<std::string> urls;
    for (auto& p : pending) {
        const PromiseResult r = p.Wait(60s);
        ASSERT_TRUE(r.resolved) << r.message;
        urls.insert(r.value.get<std::string>());
        EXPECT_EQ(DecodeWithWic(ReadBytes(UrlToPath(r.value.get<std::string>()))).size,
                  (PixelSize{50, 38}));
    }
    EXPECT_EQ(urls.size(), 8u);
}

}  // namespace
}  // namespace HalvotraWindows
