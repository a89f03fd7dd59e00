#pragma once
// Pixel rules for 32-bit BGRA images (4 bytes a pixel: blue, green, red, alpha; rows packed):
// area-averaging resampling fed row by row, the eight EXIF orientations, and BMP files. Pure
// functions and types; no Windows header.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace HalvotraWindows {

struct PixelSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

// Places the rows of a stored image where they show upright for an EXIF orientation (1..8; any
// other value counts as 1), in a packed BGRA buffer of OrientedSize(stored, orientation) pixels:
// 2 mirrors left to right, 3 turns half round, 4 mirrors top to bottom, 5 transposes, 6 turns a
// quarter clockwise, 7 transposes across the other diagonal, 8 turns a quarter anticlockwise. Rows
// may come in any order; each pixel is written once, so the buffer needs no clearing first.
class OrientedRows {
public:
    OrientedRows(PixelSize stored, int orientation, uint8_t* out) noexcept;
    // Stored row y: stored.width pixels of 4 bytes.
    void Put(uint32_t y, const uint8_t* row) const noexcept;

private:
    PixelSize m_stored;
    int m_orientation;
    uint8_t* m_out;
};

// The size after an EXIF orientation (1..8): 5 to 8 swap width and height.
PixelSize OrientedSize(PixelSize stored, int orientation);

// Resamples to a fixed size by area averaging: each output pixel is the mean of the source area it
// covers, partly covered source pixels weighted by the covered fraction (a box filter, so a 4x
// shrink averages 4x4 blocks and aliases nothing). Source rows come in order, a strip at a time,
// so no full-size source image is ever needed. Output alpha is 255.
class AreaScaler {
public:
    // Keeps the result for TakePixels. Throws std::invalid_argument when a size is 0.
    AreaScaler(PixelSize source, PixelSize target);
    // Hands each finished target row to out instead (target is the size before orienting).
    AreaScaler(PixelSize source, PixelSize target, OrientedRows out);

    // The next count source rows, stride bytes apart. Rows past the source's height are ignored.
    void PushRows(const uint8_t* rows, size_t stride, uint32_t count);
    // True once every source row was pushed.
    bool Done() const noexcept { return m_nextSourceRow == m_source.height; }
    // The target pixels (width x height x 4 bytes) of the first constructor, once every source
    // row was pushed (rows not yet complete are zero).
    std::vector<uint8_t> TakePixels() { return std::move(m_out); }

private:
    // The source columns of one target column: the first and last may be partly covered, every
    // one between is wholly covered and weighs m_fullWeight.
    struct Tap {
        uint32_t first;  // first source column
        uint32_t count;  // number of source columns
        float firstWeight;
        float lastWeight;  // 0 when count is 1
    };
    void PushRow(const uint8_t* row);
    void EmitRow(uint32_t targetRow, const std::vector<float>& sums);

    PixelSize m_source;
    PixelSize m_target;
    std::vector<Tap> m_taps;
    float m_fullWeight;
    std::vector<float> m_rowScratch;
    // Sums of the target rows the current source row reaches, the first being m_firstOpenRow.
    std::deque<std::vector<float>> m_open;
    uint32_t m_firstOpenRow = 0;
    uint32_t m_nextSourceRow = 0;
    std::vector<uint8_t> m_out;
    std::vector<uint8_t> m_rowBytes;
    OrientedRows m_rows;
};

// A whole stored image turned or mirrored upright for an EXIF orientation, as OrientedRows places
// it; the result has OrientedSize's size.
std::vector<uint8_t> OrientPixels(const std::vector<uint8_t>& bgra, PixelSize stored,
                                  int orientation);

// A BMP file (24 bits a pixel, rows bottom-up, no compression) of BGRA pixels; alpha is dropped.
std::vector<uint8_t> EncodeBmp(const std::vector<uint8_t>& bgra, PixelSize size);

}  // namespace HalvotraWindows
