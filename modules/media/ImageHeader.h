#pragma once
// The pixel size an image file declares in its header, read from the bytes at its start, so that
// a file declaring an absurd size is refused before any decoder allocates for it. Pure function;
// no Windows header.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "modules/media/ImagePixels.h"

namespace HalvotraWindows {

// The declared size of a JPEG (its first frame header), PNG (IHDR), BMP (info header; a negative
// height counts by its magnitude) or GIF (logical screen); nothing for other content or when the
// bytes end before the size.
std::optional<PixelSize> ReadImageSize(const uint8_t* bytes, size_t size);

}  // namespace HalvotraWindows
