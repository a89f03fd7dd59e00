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

// Resamples to a fixed size by area averaging: each output pixel is the mean of the source area it
// covers, partly covered source pixels weighted by the covered fraction (a box filter, so a 4x
// shrink averages 4x4 blocks and aliases nothing). Source rows come in order, a strip at a time,
// so no full-size source image is ever needed. Output alpha is 255.
class AreaScaler {
public:
    // Throws std::invalid_argument when a size is 0.
    AreaScaler(PixelSize source, PixelSize target);

    // The next count source rows, stride bytes apart. Rows past the source's height are ignored.
    void PushRows(const uint8_t* rows, size_t stride, uint32_t count);
    // True once every source row was pushed.
    bool Done() const noexcept { return m_nextSourceRow == m_source.height; }
    // The target pixels (width x height x 4 bytes); rows not yet complete are zero.
    std::vector<uint8_t> TakePixels() { return std::move(m_out); }

private:
    struct Tap {
        uint32_t first;    // first source column
        uint32_t count;    // number of source columns
        uint32_t weights;  // index of the first weight in m_weights
    };
    void PushRow(const uint8_t* row);
    void EmitRow(uint32_t targetRow, const std::vector<float>& sums);

    PixelSize m_source;
    PixelSize m_target;
    std::vector<Tap> m_taps;
    std::vector<float> m_weights;
    std::vector<float> m_rowScratch;
    // Sums of the target rows the current source row reaches, the first being m_firstOpenRow.
    std::deque<std::vector<float>> m_open;
    uint32_t m_firstOpenRow = 0;
    uint32_t m_nextSourceRow = 0;
    double m_rowScale;  // source rows per target row
    std::vector<uint8_t> m_out;
};

// The size after an EXIF orientation (1..8): 5 to 8 swap width and height.
PixelSize OrientedSize(PixelSize stored, int orientation);

// Turns or mirrors stored pixels so they show upright for the EXIF orientation: 2 mirrors left to
// right, 3 turns half round, 4 mirrors top to bottom, 5 transposes, 6 turns a quarter clockwise,
// 7 transposes across the other diagonal, 8 turns a quarter anticlockwise; 1 (and any other value)
// leaves them. The result has OrientedSize's size.
std::vector<uint8_t> OrientPixels(const std::vector<uint8_t>& bgra, PixelSize stored,
                                  int orientation);

// A BMP file (24 bits a pixel, rows bottom-up, no compression) of BGRA pixels; alpha is dropped.
std::vector<uint8_t> EncodeBmp(const std::vector<uint8_t>& bgra, PixelSize size);

}  // namespace HalvotraWindows
