// The JPEG encoder, checked by decoding its output with the platform's decoder.
#include "codecs/JpegEncoder.h"

#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

#include "tests/images/ImageTestSupport.h"

namespace HalvotraWindows {
namespace {

using namespace ImageTests;

TEST(JpegEncoder, QualityScalesTheStandardTables) {
    struct Case {
        float fraction;
        int quality;
        uint16_t lumaFirst;   // 16 scaled
        uint16_t chromaLast;  // 99 scaled
    };
    const Case cases[] = {
        {1.0f, 100, 1, 1},    {0.8f, 80, 6, 40},     {0.5f, 50, 16, 99},  {0.1f, 10, 80, 255},
        {0.05f, 5, 160, 255}, {0.001f, 1, 255, 255}, {0.0f, 1, 255, 255}, {1.5f, 100, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JpegQualityFromFraction(c.fraction), c.quality) << c.fraction;
        const auto luma = ScaledQuantTable(false, c.quality);
        const auto chroma = ScaledQuantTable(true, c.quality);
        EXPECT_EQ(luma[0], c.lumaFirst) << c.quality;
        EXPECT_EQ(chroma[63], c.chromaLast) << c.quality;
    }
}

TEST(JpegEncoder, DecodesBackCloseToTheSourceAtEveryEdgeSize) {
    // Sizes that end inside a 16x16 unit and inside a chroma sample exercise the edge rules.
    for (const PixelSize size :
         {PixelSize{1, 1}, PixelSize{17, 9}, PixelSize{33, 31}, PixelSize{64, 48}}) {
        const auto source = Quadrants(size);
        const auto jpeg = EncodeJpeg(source.data(), size.width, size.height, size.width * 4, 95);
        const Decoded decoded = DecodeWithWic(jpeg);
        ASSERT_EQ(decoded.size, size);
        // Solid quadrants: each corner keeps its colour.
        const uint32_t w = size.width - 1, h = size.height - 1;
        for (const auto& [x, y] : {std::pair{0u, 0u}, {w, 0u}, {0u, h}, {w, h}}) {
            const uint8_t* p = source.data() + (static_cast<size_t>(y) * size.width + x) * 4;
            EXPECT_EQ(ColourName(decoded.At(x, y)), ColourName({p[0], p[1], p[2]}))
                << size.width << "x" << size.height << " at " << x << "," << y;
        }
        const auto tables = QuantTables(jpeg);
        EXPECT_EQ(tables[0], ToVector(ScaledQuantTable(false, 95)));
        EXPECT_EQ(tables[1], ToVector(ScaledQuantTable(true, 95)));
    }
    // Smooth ramps survive nearly unchanged.
    std::vector<uint8_t> smooth(96 * 80 * 4, 255);
    for (uint32_t y = 0; y < 80; ++y) {
        for (uint32_t x = 0; x < 96; ++x) {
            uint8_t* p = &smooth[(y * 96 + x) * 4];
            p[0] = static_cast<uint8_t>(x * 2);
            p[1] = static_cast<uint8_t>(y * 3);
            p[2] = static_cast<uint8_t>(x + y);
        }
    }
    const auto decoded = DecodeWithWic(EncodeJpeg(smooth.data(), 96, 80, 96 * 4, 95));
    EXPECT_LE(MeanDifference(smooth, decoded.pixels), 1.5);
    EXPECT_LE(MaxDifference(smooth, decoded.pixels), 8);
}

TEST(JpegEncoder, KeepsAsMuchOfAPhotoAsLibjpegDoesAtTheSameQuality) {
    // source.png: a colour ramp with one-pixel checkerboards of black and white and of red and
    // blue, a circle and a line. The floors are the PSNR of cjpeg's 4:2:0 files of it at the same
    // quality, decoded by djpeg (make-image-fixtures.sh), less 0.3 dB.
    const Decoded source = DecodeWithWic(FixtureBytes("source.png"));
    ASSERT_EQ(source.size, (PixelSize{161, 121}));
    struct Case {
        int quality;
        double floor;
    };
    for (const Case& c : {Case{50, 19.04 - 0.3}, Case{75, 19.34 - 0.3}, Case{92, 19.45 - 0.3}}) {
        const auto jpeg = EncodeJpeg(source.pixels.data(), 161, 121, 161 * 4, c.quality);
        const Decoded decoded = DecodeWithWic(jpeg);
        ASSERT_EQ(decoded.size, source.size);
        EXPECT_GE(Psnr(source.pixels, decoded.pixels), c.floor) << c.quality;
    }
}

TEST(JpegEncoder, HigherQualityNeverGivesASmallerFile) {
    const PixelSize size{200, 150};
    const auto image = Gradient(size);
    size_t previous = 0;
    for (int quality : {1, 5, 10, 25, 50, 75, 90, 100}) {
        const auto jpeg =
            EncodeJpeg(image.data(), size.width, size.height, size.width * 4, quality);
        EXPECT_GT(jpeg.size(), previous) << quality;
        previous = jpeg.size();
        EXPECT_EQ(DecodeWithWic(jpeg).size, size);
    }
}

TEST(JpegEncoder, ParallelRowsGiveTheSameBytesAsOneThread) {
    const PixelSize size{300, 517};
    const auto image = Gradient(size);
    const auto one = EncodeJpeg(image.data(), size.width, size.height, size.width * 4, 80, 1);
    EXPECT_EQ(EncodeJpeg(image.data(), size.width, size.height, size.width * 4, 80, 7), one);
    // A stride wider than the row reads only the row.
    std::vector<uint8_t> padded(static_cast<size_t>(size.height) * (size.width * 4 + 12), 0xAB);
    for (uint32_t y = 0; y < size.height; ++y) {
        std::copy_n(image.data() + y * size.width * 4, size.width * 4,
                    padded.data() + y * (size.width * 4 + 12));
    }
    EXPECT_EQ(EncodeJpeg(padded.data(), size.width, size.height, size.width * 4 + 12, 80, 3), one);
}

TEST(JpegEncoder, RefusesWhatABaselineFileCannotHold) {
    const std::vector<uint8_t> pixel(4, 0);
    EXPECT_THROW(EncodeJpeg(pixel.data(), 0, 1, 4, 50), std::invalid_argument);
    EXPECT_THROW(EncodeJpeg(pixel.data(), 1, 0, 4, 50), std::invalid_argument);
    EXPECT_THROW(EncodeJpeg(pixel.data(), 65536, 1, 4, 50), std::invalid_argument);
    EXPECT_THROW(EncodeJpeg(pixel.data(), 1, 1, 4, 0), std::invalid_argument);
    EXPECT_THROW(EncodeJpeg(pixel.data(), 1, 1, 4, 101), std::invalid_argument);
}

}  // namespace
}  // namespace HalvotraWindows
