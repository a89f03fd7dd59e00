#pragma once
// The EXIF orientation of a JPEG file, read from the bytes at its start. Pure function; no Windows
// header.
#include <cstddef>
#include <cstdint>

namespace HalvotraWindows {

// How many bytes at the start of a file ReadJpegExifOrientation needs at most: the markers before
// the first frame header, each at most 64 KiB, are where the EXIF block may sit.
constexpr size_t kExifSearchBytes = 256 * 1024;

// The orientation value (1..8) of the first EXIF block (an APP1 segment beginning "Exif\0\0")
// among the segments that come before the frame header, taken from IFD0's tag 0x0112 in either
// byte order. 1 when the bytes are no JPEG, hold no such block or tag, are cut short, or the value
// is outside 1..8.
int ReadJpegExifOrientation(const uint8_t* bytes, size_t size);

}  // namespace HalvotraWindows
