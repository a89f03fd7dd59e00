#pragma once
// Baseline JPEG encoding of 32-bit BGRA pixels (alpha ignored): JFIF at 96 dots per inch, three
// components with 4:2:0 chroma, the standard quantisation tables scaled by the quality, the
// standard Huffman tables. Each row of 16x16 blocks is a restart interval of its own, so rows are
// encoded in parallel and joined. Pure function of its input; no Windows header.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace HalvotraWindows {

// Largest width or height a baseline JPEG can record.
constexpr uint32_t kJpegMaxDimension = 65535;

// A quality fraction (0..1] on the 1..100 scale of the standard tables: rounded to the nearest
// hundredth, at least 1, at most 100. Anything not above 0 gives 1.
int JpegQualityFromFraction(float fraction);

// The standard luminance (chroma false) or chrominance (chroma true) table scaled for a quality
// of 1..100 (50 leaves it as it is), each entry 1..255, in natural (row by row) order.
std::array<uint16_t, 64> ScaledQuantTable(bool chroma, int quality);

// Encodes width x height pixels, row after row, stride bytes apart (4 bytes a pixel: blue, green,
// red, unused). workers is the number of threads (0: as many as the machine has, at most 8).
// Throws std::invalid_argument when a dimension is 0 or above kJpegMaxDimension, or the quality
// is outside 1..100.
std::vector<uint8_t> EncodeJpeg(const uint8_t* bgra, uint32_t width, uint32_t height, size_t stride,
                                int quality, unsigned workers = 0);

}  // namespace HalvotraWindows
