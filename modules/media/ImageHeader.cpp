#include "modules/media/ImageHeader.h"

#include <cstring>

namespace HalvotraWindows {

namespace {

uint32_t Big16(const uint8_t* p) {
    return uint32_t(p[0]) << 8 | p[1];
}
uint32_t Big32(const uint8_t* p) {
    return Big16(p) << 16 | Big16(p + 2);
}
uint32_t Little16(const uint8_t* p) {
    return uint32_t(p[1]) << 8 | p[0];
}
uint32_t Little32(const uint8_t* p) {
    return Little16(p + 2) << 16 | Little16(p);
}

std::optional<PixelSize> JpegSize(const uint8_t* bytes, size_t size) {
    size_t at = 2;
    while (at + 4 <= size) {
        if (bytes[at] != 0xFF) return std::nullopt;
        const uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
        const size_t length = Big16(bytes + at + 2);
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 9 > size) return std::nullopt;
            return PixelSize{Big16(bytes + at + 7), Big16(bytes + at + 5)};
        }
        if (length < 2) return std::nullopt;
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<PixelSize> ReadImageSize(const uint8_t* bytes, size_t size) {
    if (size >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8) return JpegSize(bytes, size);
    if (size >= 24 && std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) == 0)
        return PixelSize{Big32(bytes + 16), Big32(bytes + 20)};
    if (size >= 26 && bytes[0] == 'B' && bytes[1] == 'M') {
        const auto height = static_cast<int32_t>(Little32(bytes + 22));
        const uint32_t magnitude =
            height < 0 ? 0u - static_cast<uint32_t>(height) : uint32_t(height);
        return PixelSize{Little32(bytes + 18), magnitude};
    }
    if (size >= 10 && std::memcmp(bytes, "GIF8", 4) == 0)
        return PixelSize{Little16(bytes + 6), Little16(bytes + 8)};
    return std::nullopt;
}

}  // namespace HalvotraWindows
