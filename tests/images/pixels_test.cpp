// Pure pixel rules: area averaging, orientations, the EXIF reader, BMP.
#include "codecs/ImagePixels.h"

#include <gtest/gtest.h>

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
        // Rows in any order land in the same places.
        std::vector<uint8_t> out(stored.size(), 0xEE);
        const OrientedRows rows({3, 2}, c.orientation, out.data());
        rows.Put(1, stored.data() + 12);
        rows.Put(0, stored.data());
        std::vector<uint8_t> order;
        for (size_t i = 0; i < out.size(); i += 4) order.push_back(out[i]);
        EXPECT_EQ(order, c.order) << c.orientation;
    }
}

TEST(AreaScaler, HandsFinishedRowsOverTurnedUpright) {
    // 6x4 of 2x2 blocks numbered 0..5 row by row, halved and turned a quarter clockwise: each
    // block is one pixel of a 2x3 result.
    const PixelSize from{6, 4}, to{3, 2};
    std::vector<uint8_t> source(6 * 4 * 4, 255);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 6; ++x) {
            std::fill_n(&source[(y * 6 + x) * 4], 3, static_cast<uint8_t>((y / 2) * 3 + x / 2));
        }
    }
    std::vector<uint8_t> out(3 * 2 * 4, 0xEE);
    AreaScaler scaler(from, to, OrientedRows(to, 6, out.data()));
    scaler.PushRows(source.data(), 6 * 4, 4);
    ASSERT_TRUE(scaler.Done());
    std::vector<uint8_t> order;
    for (size_t i = 0; i < out.size(); i += 4) {
        order.push_back(out[i]);
        EXPECT_EQ(out[i + 3], 255);
    }
    EXPECT_EQ(order, (std::vector<uint8_t>{3, 0, 4, 1, 5, 2}));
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
