#pragma once
// The fixed tables of AAC-LC: the scalefactor band edges of long windows per sample rate, the
// scalefactor Huffman code and the eleven spectral Huffman codebooks. No Windows header.
#include <cstddef>
#include <cstdint>
#include <span>

namespace HalvotraWindows {

struct AacSpectralCodebook {
    const uint16_t* codes;
    const uint8_t* lengths;
    uint16_t size;            // entries
    uint8_t dimension;        // values per codeword: 4 (books 1-4) or 2 (books 5-11)
    bool isUnsigned;          // magnitudes in the codeword, sign bits after it
    uint8_t largestAbsolute;  // the largest magnitude a codeword holds (16 in book 11: escape)
};

// Books 1 to 11 at indices 1 to 11; index 0 is unused (the zero book has no codewords).
const AacSpectralCodebook& AacCodebook(int book);

// The scalefactor code: index = difference + 60, differences from -60 to 60.
inline constexpr int kAacScalefactorCodeCount = 121;
uint32_t AacScalefactorCode(int index);
uint8_t AacScalefactorLength(int index);

// The band edges of a 1024-line long window: bands + 1 offsets from 0 to 1024. Empty for a sample
// rate outside the nine supported ones.
std::span<const uint16_t> AacLongBandOffsets(uint32_t sampleRate);

}  // namespace HalvotraWindows
