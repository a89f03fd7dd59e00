// The AAC tables: every Huffman code complete and prefix-free with the standard's sizes and
// longest codewords, and the band edges of each sample rate.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codecs/AacTables.h"

namespace HalvotraWindows {
namespace {

struct Code {
    uint32_t bits;
    int length;
};

// Whether no codeword is the start of another, and the lengths fill the code tree exactly
// (Kraft sum 1): one wrong length or bit pattern breaks one of the two.
void ExpectCompletePrefixCode(const std::vector<Code>& codes, const char* name) {
    double kraft = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        ASSERT_GT(codes[i].length, 0) << name << " #" << i;
        ASSERT_EQ(codes[i].bits >> codes[i].length, 0u) << name << " #" << i << " too wide";
        kraft += 1.0 / static_cast<double>(uint64_t{1} << codes[i].length);
        for (size_t j = 0; j < codes.size(); ++j) {
            if (i == j || codes[j].length < codes[i].length) continue;
            EXPECT_NE(codes[j].bits >> (codes[j].length - codes[i].length), codes[i].bits)
                << name << " #" << i << " is a prefix of #" << j;
        }
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0) << name;
}

TEST(AacTables, SpectralBooksAreCompletePrefixCodesOfTheStandardShape) {
    struct Expected {
        int size;
        int dimension;
        bool isUnsigned;
        int largest;
        int longest;
    };
    const Expected expected[12] = {{},
                                   {81, 4, false, 1, 11},
                                   {81, 4, false, 1, 9},
                                   {81, 4, true, 2, 16},
                                   {81, 4, true, 2, 12},
                                   {81, 2, false, 4, 13},
                                   {81, 2, false, 4, 11},
                                   {64, 2, true, 7, 12},
                                   {64, 2, true, 7, 10},
                                   {169, 2, true, 12, 15},
                                   {169, 2, true, 12, 12},
                                   {289, 2, true, 16, 12}};
    for (int b = 1; b <= 11; ++b) {
        const AacSpectralCodebook& book = AacCodebook(b);
        const Expected& e = expected[b];
        ASSERT_EQ(book.size, e.size) << "book " << b;
        EXPECT_EQ(book.dimension, e.dimension) << "book " << b;
        EXPECT_EQ(book.isUnsigned, e.isUnsigned) << "book " << b;
        EXPECT_EQ(book.largestAbsolute, e.largest) << "book " << b;
        int modulo = e.isUnsigned ? e.largest + 1 : 2 * e.largest + 1;
        int entries = 1;
        for (int d = 0; d < e.dimension; ++d) entries *= modulo;
        EXPECT_EQ(entries, e.size) << "book " << b;
        std::vector<Code> codes;
        int longest = 0;
        for (int i = 0; i < book.size; ++i) {
            codes.push_back({book.codes[i], book.lengths[i]});
            longest = std::max<int>(longest, book.lengths[i]);
        }
        EXPECT_EQ(longest, e.longest) << "book " << b;
        ExpectCompletePrefixCode(codes, ("book " + std::to_string(b)).c_str());
    }
}

TEST(AacTables, ScalefactorCodeIsCompleteWithOneBitForNoChange) {
    std::vector<Code> codes;
    for (int i = 0; i < kAacScalefactorCodeCount; ++i) {
        codes.push_back({AacScalefactorCode(i), AacScalefactorLength(i)});
        if (i != 60) {
            EXPECT_GT(AacScalefactorLength(i), 1) << i;
        }
    }
    EXPECT_EQ(AacScalefactorLength(60), 1);
    EXPECT_EQ(AacScalefactorCode(60), 0u);
    EXPECT_EQ(AacScalefactorLength(0), 18);
    EXPECT_EQ(AacScalefactorLength(120), 19);
    ExpectCompletePrefixCode(codes, "scalefactors");
}

TEST(AacTables, BandEdgesPerSampleRate) {
    struct Case {
        uint32_t rate;
        size_t bands;
        uint16_t secondEdge;
    };
    const Case cases[] = {{48000, 49, 4}, {44100, 49, 4}, {32000, 51, 4},
                          {24000, 47, 4}, {22050, 47, 4}, {16000, 43, 8},
                          {12000, 43, 8}, {11025, 43, 8}, {8000, 40, 12}};
    for (const Case& c : cases) {
        const auto edges = AacLongBandOffsets(c.rate);
        ASSERT_EQ(edges.size(), c.bands + 1) << c.rate;
        EXPECT_EQ(edges.front(), 0) << c.rate;
        EXPECT_EQ(edges.back(), 1024) << c.rate;
        EXPECT_EQ(edges[1], c.secondEdge) << c.rate;
        for (size_t b = 1; b < edges.size(); ++b) {
            EXPECT_GT(edges[b], edges[b - 1]) << c.rate << " band " << b;
            // Books 1 to 4 code four values at a time, so each band holds whole quadruples.
            EXPECT_EQ((edges[b] - edges[b - 1]) % 4, 0) << c.rate << " band " << b;
        }
    }
    EXPECT_TRUE(AacLongBandOffsets(96000).empty());
    EXPECT_TRUE(AacLongBandOffsets(44000).empty());
}

}  // namespace
}  // namespace HalvotraWindows
