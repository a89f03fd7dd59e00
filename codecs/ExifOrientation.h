#pragma once
// The EXIF orientation of a JPEG file. Pure function; no Windows header.
#include <cstddef>
#include <cstdint>

#include "codecs/ImageHeader.h"

namespace HalvotraWindows {

// The orientation value (1..8) of IFD0's tag 0x0112 in the first EXIF block that holds a valid
// one: an APP1 segment whose body begins "Exif\0", among the segments before the first scan as
// the JPEG marker walk finds them (JpegMarkers), however large the segments before it and
// whatever other APP1 blocks (XMP) come first. The tag may be SHORT or LONG, in either byte
// order. 1 when the file is no JPEG or holds no such tag.
int ReadJpegExifOrientation(ByteSource& bytes);
int ReadJpegExifOrientation(const uint8_t* bytes, size_t size);

}  // namespace HalvotraWindows
