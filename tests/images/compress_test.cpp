// RNWinImageThumb.compress, driven as JavaScript drives it, on real files decoded through WIC.
#include <windows.h>
#include <wincodec.h>

#include <cmath>
#include <limits>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "modules/media/JpegEncoder.h"
#include "tests/images/ImageTestSupport.h"
#include "tests/images/ModuleTestSupport.h"

namespace HalvotraWindows {
namespace {

using namespace ImageTests;
using Testing::PromiseResult;
using Testing::TestRuntime;
using namespace std::chrono_literals;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class CompressTest : public testing::Test {
protected:
    void SetUp() override {
        // Each test counts the files it leaves in the module's folder.
        std::error_code ignored;
        std::filesystem::remove_all(AppTempFolder(), ignored);
    }
    std::wstring Source(const std::wstring& name, const std::vector<uint8_t>& bytes) {
        const std::wstring path = g_temp->Folder() + L"\\" + name;
        WriteBytes(path, bytes);
        return path;
    }
    static std::vector<uint8_t> Jpeg(PixelSize size, int orientation = 1) {
        return JpegWithOrientation(Gradient(size), size, orientation);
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
    std::vector<uint8_t> bombBytes = Jpeg({64, 64});
    for (size_t i = 2; i + 9 < bombBytes.size(); ++i) {
        if (bombBytes[i] == 0xFF && bombBytes[i + 1] == 0xC0) {
            bombBytes[i + 5] = bombBytes[i + 7] = 0xEA;  // height and width 0xEA60
            bombBytes[i + 6] = bombBytes[i + 8] = 0x60;
            break;
        }
    }
    const std::wstring bomb = Source(L"bomb.jpg", bombBytes);
    HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    struct Case {
        json args;
        HRESULT code;
    };
    const Case cases[] = {
        {json::array({WideToUtf8(g_temp->Folder() + L"\\missing.jpg"), 10, 10, 0.5}),
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {json::array({WideToUtf8(text), 10, 10, 0.5}), WINCODEC_ERR_COMPONENTNOTFOUND},
        {json::array({WideToUtf8(held), 10, 10, 0.5}), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)},
        {json::array({WideToUtf8(g_temp->Folder()), 10, 10, 0.5}), E_INVALIDARG},
        {json::array(), E_INVALIDARG},
        // A NUL would otherwise cut the path short and read the file before it.
        {json::array({WideToUtf8(held) + std::string(1, '\0') + "x.jpg", 10, 10, 0.5}),
         E_INVALIDARG},
        // Declares 60000 x 60000 pixels in a few hundred bytes.
        {json::array({WideToUtf8(bomb), 100, 100, 0.5}), WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
        {json::array({WideToUtf8(bomb), 0, 0, 0.5}), WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
    };
    for (const Case& c : cases) {
        const PromiseResult result = Compress(c.args);
        ASSERT_TRUE(result.settled);
        EXPECT_FALSE(result.resolved) << c.args.dump();
        EXPECT_EQ(result.code, "EUNSPECIFIED");
        EXPECT_EQ(result.message, PlatformMessage(c.code)) << c.args.dump();
    }
    CloseHandle(holder);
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
    std::filesystem::remove_all(AppTempFolder());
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
