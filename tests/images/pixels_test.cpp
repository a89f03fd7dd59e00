// Pure pixel rules: area averaging, orientations, the EXIF reader, BMP.
#include "modules/media/ImagePixels.h"

#include <gtest/gtest.h>

#include "modules/media/ExifOrientation.h"
#include "modules/media/ImageHeader.h"
#include "tests/images/ImageTestSupport.h"

namespace HalvotraWindows {
namespace {

using namespace ImageTests;

std::vector<uint8_t> Scale(const std::vector<uint8_t>& source, PixelSize from, PixelSize to,
                           uint32_t strip) {
    AreaScaler scaler(from, to);
    for (uint32_t y = 0; y < from.height; y += strip) {
        scaler.PushRows(source.data() + static_cast<size_t>(y) * from.width * 4, from.width * 4,
                        std::min(strip, from.height - y));
    }
    EXPECT_TRUE(scaler.Done());
    return scaler.TakePixels();
}

TEST(AreaScaler, AFourTimesShrinkOfFinePatternsGivesTheirMeanWithoutAliasing) {
    // One-pixel checkerboard of black and white, and one-pixel stripes: a point sampler gives
    // black or white, averaging gives mid grey everywhere.
    const PixelSize from{64, 48}, to{16, 12};
    std::vector<uint8_t> checker(64 * 48 * 4), stripes(64 * 48 * 4);
    for (uint32_t y = 0; y < 48; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            const size_t i = (y * 64 + x) * 4;
            std::fill_n(&checker[i], 3, (x + y) % 2 ? 255 : 0);
            std::fill_n(&stripes[i], 3, x % 2 ? 255 : 0);
        }
    }
    for (const auto* source : {&checker, &stripes}) {
        for (uint32_t strip : {1u, 5u, 48u}) {
            const auto out = Scale(*source, from, to, strip);
            ASSERT_EQ(out.size(), 16u * 12 * 4);
            for (size_t i = 0; i < out.size(); ++i) {
                ASSERT_NEAR(out[i], i % 4 == 3 ? 255 : 128, 1) << i << " strip " << strip;
            }
        }
    }
}

TEST(AreaScaler, PartlyCoveredPixelsCountByTheirCoveredFraction) {
    // 3 -> 2 columns: the middle source pixel is split half and half.
    const std::vector<uint8_t> row = {0, 0, 0, 255, 90, 90, 90, 255, 210, 210, 210, 255};
    const auto out = Scale(row, {3, 1}, {2, 1}, 1);
    EXPECT_EQ(out[0], 30);   // (0 * 1 + 90 * 0.5) / 1.5
    EXPECT_EQ(out[4], 170);  // (90 * 0.5 + 210) / 1.5
    // 1 -> 3 rows enlarges by repetition.
    const std::vector<uint8_t> one = {7, 8, 9, 0};
    const auto tall = Scale(one, {1, 1}, {1, 3}, 1);
    EXPECT_EQ(tall, (std::vector<uint8_t>{7, 8, 9, 255, 7, 8, 9, 255, 7, 8, 9, 255}));
    EXPECT_THROW(AreaScaler({0, 1}, {1, 1}), std::invalid_argument);
}

TEST(Orientation, EveryValueBringsTheRightCornerToTheTop) {
    // Stored 3x2 image, pixels numbered 0..5 row by row.
    std::vector<uint8_t> stored(6 * 4);
    for (int i = 0; i < 6; ++i) stored[i * 4] = static_cast<uint8_t>(i);
    struct Case {
        int orientation;
        PixelSize size;
        std::vector<uint8_t> order;  // stored pixel shown at each place, row by row
    };
    const Case cases[] = {
        {1, {3, 2}, {0, 1, 2, 3, 4, 5}}, {2, {3, 2}, {2, 1, 0, 5, 4, 3}},
        {3, {3, 2}, {5, 4, 3, 2, 1, 0}}, {4, {3, 2}, {3, 4, 5, 0, 1, 2}},
        {5, {2, 3}, {0, 3, 1, 4, 2, 5}}, {6, {2, 3}, {3, 0, 4, 1, 5, 2}},
        {7, {2, 3}, {5, 2, 4, 1, 3, 0}}, {8, {2, 3}, {2, 5, 1, 4, 0, 3}},
        {9, {3, 2}, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OrientedSize({3, 2}, c.orientation), c.size) << c.orientation;
        const auto out = OrientPixels(stored, {3, 2}, c.orientation);
        std::vector<uint8_t> order;
        for (size_t i = 0; i < out.size(); i += 4) order.push_back(out[i]);
        EXPECT_EQ(order, c.order) << c.orientation;
    }
}

TEST(ExifOrientation, ReadsTheTagInEitherByteOrderAndIgnoresWhatIsNoTag) {
    const std::vector<uint8_t> soi = {0xFF, 0xD8};
    const std::vector<uint8_t> app0 = {0xFF, 0xE0, 0, 6, 'J', 'F', 'I', 'F'};
    const std::vector<uint8_t> sof = {0xFF, 0xC0, 0, 4, 0, 0};
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case {
        std::vector<uint8_t> bytes;
        int expected;
    };
    auto badType = ExifSegment(6);
    badType[10 + 8 + 2 + 3] = 4;  // a LONG where a SHORT belongs
    const auto whole = join({soi, ExifSegment(8), sof});
    const Case cases[] = {
        {join({soi, ExifSegment(6), sof}), 6},
        {join({soi, ExifSegment(3, false), sof}), 3},
        {join({soi, app0, ExifSegment(5), sof}), 5},
        {join({soi, sof, ExifSegment(6)}), 1},  // after the frame header: not looked at
        {join({soi, badType, sof}), 1},
        {join({soi, ExifSegment(9), sof}), 1},
        {join({{0x89, 'P', 'N', 'G'}, ExifSegment(6)}), 1},
        {std::vector<uint8_t>(whole.begin(), whole.begin() + 20), 1},  // cut inside the block
        {soi, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadJpegExifOrientation(c.bytes.data(), c.bytes.size()), c.expected);
    }
}

TEST(ImageHeader, ReadsTheDeclaredSizeOfEachFormat) {
    const PixelSize jpegSize{33, 17};
    const auto jpeg = EncodeJpeg(Gradient(jpegSize).data(), 33, 17, 33 * 4, 50);
    auto bmp = EncodeBmp(Gradient({7, 5}), {7, 5});
    auto topDown = bmp;
    const uint32_t minusFive = 0u - 5u;
    for (int i = 0; i < 4; ++i) topDown[22 + i] = static_cast<uint8_t>(minusFive >> (8 * i));
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13,
                                      'I',  'H', 'D', 'R', 0,    1,    0,    2,    0, 0, 0, 3};
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 0x10, 0x27, 2, 0};
    struct Case {
        std::vector<uint8_t> bytes;
        std::optional<PixelSize> expected;
    };
    const Case cases[] = {
        {jpeg, jpegSize},
        {ExifSegment(1), std::nullopt},
        {std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 100), std::nullopt},  // before SOF
        {bmp, PixelSize{7, 5}},
        {topDown, PixelSize{7, 5}},
        {png, PixelSize{0x10002, 3}},
        {gif, PixelSize{10000, 2}},
        {{'G', 'I', 'F', '8'}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadImageSize(c.bytes.data(), c.bytes.size()), c.expected) << c.bytes.size();
    }
}

TEST(Bmp, DecodesBackExactlyAtOddWidths) {
    const PixelSize size{7, 5};
    auto image = Gradient(size);
    const Decoded decoded = DecodeWithWic(EncodeBmp(image, size));
    ASSERT_EQ(decoded.size, size);
    EXPECT_EQ(MaxDifference(decoded.pixels, image), 0);
}

}  // namespace
}  // namespace HalvotraWindows
