#pragma once
// Decoded video frames to BGRA: where the planes of an NV12 buffer lie, which YUV matrix and
// range its samples follow, the conversion, and the turn that shows a rotated frame upright.
// Pure functions; no Windows header.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "codecs/ImagePixels.h"

namespace HalvotraWindows {

enum class YuvMatrix { Bt601, Bt709 };
// Studio: luma 16-235 and chroma 16-240 (broadcast video). Full: 0-255 (JPEG, many phones).
enum class YuvRange { Studio, Full };

// The matrix of video that does not say: BT.709 for HD sizes (1280 pixels wide or more, or
// taller than the 576 rows of standard definition), BT.601 below, as players assume.
YuvMatrix UntaggedMatrix(PixelSize frame);

// The part of a frame that holds the picture (decoders may pad the planes, for example to 1088
// rows for a 1080-row picture).
struct VideoArea {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// An NV12 frame: luma rows, then half as many rows of interleaved U,V pairs, both with one pitch.
struct Nv12Frame {
    const uint8_t* luma = nullptr;
    const uint8_t* chroma = nullptr;
    size_t pitch = 0;
    VideoArea area;  // the picture within the planes
};

// Where the planes of an NV12 buffer of length bytes lie for planes of size frame. The pitch is
// the one the platform states, or 0 when it states none: then the buffer must be the planes and
// nothing else, and its length gives the one pitch that fits (luma rows are padded to an even
// count, as decoders lay them out). The chroma plane follows the luma plane. nullopt when the
// buffer cannot hold the planes, the pitch is shorter than a row, or no pitch fits the length.
// The area is clipped to the frame; an empty area means the whole frame.
std::optional<Nv12Frame> LocateNv12(const uint8_t* data, size_t length, PixelSize frame,
                                    size_t pitch, VideoArea area);

// The picture of an NV12 frame as BGRA with alpha 255, each chroma sample serving its 2x2 block.
std::vector<uint8_t> Nv12ToBgra(const Nv12Frame& frame, YuvMatrix matrix, YuvRange range);

// The EXIF orientation (for OrientPixels) that shows upright a frame stored turned by degrees
// anticlockwise: 90 gives 6 (a quarter turn clockwise), 180 gives 3, 270 gives 8; anything else
// leaves the frame (1).
int OrientationForRotation(int anticlockwiseDegrees);

}  // namespace HalvotraWindows
