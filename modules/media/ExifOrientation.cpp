#include "modules/media/ExifOrientation.h"

namespace HalvotraWindows {

namespace {

constexpr int kUpright = 1;

class TiffReader {
public:
    TiffReader(const uint8_t* data, size_t size, bool bigEndian)
        : m_data(data), m_size(size), m_big(bigEndian) {}
    bool Has(size_t offset, size_t count) const {
        return offset <= m_size && count <= m_size - offset;
    }
    uint16_t U16(size_t at) const {
        return m_big ? static_cast<uint16_t>(m_data[at] << 8 | m_data[at + 1])
                     : static_cast<uint16_t>(m_data[at + 1] << 8 | m_data[at]);
    }
    uint32_t U32(size_t at) const {
        return m_big ? (uint32_t(U16(at)) << 16 | U16(at + 2))
                     : (uint32_t(U16(at + 2)) << 16 | U16(at));
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    bool m_big;
};

int OrientationFromTiff(const uint8_t* tiff, size_t size) {
    if (size < 8) return kUpright;
    bool big;
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        big = false;
    } else if (tiff[0] == 'M' && tiff[1] == 'M') {
        big = true;
    } else {
        return kUpright;
    }
    const TiffReader r(tiff, size, big);
    if (r.U16(2) != 42) return kUpright;
    const size_t ifd = r.U32(4);
    if (!r.Has(ifd, 2)) return kUpright;
    const size_t entries = r.U16(ifd);
    for (size_t i = 0; i < entries; ++i) {
        const size_t entry = ifd + 2 + i * 12;
        if (!r.Has(entry, 12)) return kUpright;
        if (r.U16(entry) != 0x0112) continue;
        // SHORT, one value, held in the first two bytes of the value field.
        if (r.U16(entry + 2) != 3 || r.U32(entry + 4) != 1) return kUpright;
        const int value = r.U16(entry + 8);
        return value >= 1 && value <= 8 ? value : kUpright;
    }
    return kUpright;
}

}  // namespace

int ReadJpegExifOrientation(const uint8_t* bytes, size_t size) {
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return kUpright;
    size_t at = 2;
    while (at + 4 <= size) {
        if (bytes[at] != 0xFF) return kUpright;
        const uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // A frame header, the scan or the end: no EXIF block comes before them.
        if ((marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
             marker != 0xCC) ||
            marker == 0xDA || marker == 0xD9)
            return kUpright;
        const size_t length = static_cast<size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
        if (length < 2) return kUpright;
        const size_t body = at + 4;
        const size_t bodySize = length - 2;
        if (marker == 0xE1 && bodySize >= 6 && body + 6 <= size && bytes[body] == 'E' &&
            bytes[body + 1] == 'x' && bytes[body + 2] == 'i' && bytes[body + 3] == 'f' &&
            bytes[body + 4] == 0 && bytes[body + 5] == 0) {
            const size_t available = size > body + 6 ? size - (body + 6) : 0;
            const size_t tiffSize = bodySize - 6 < available ? bodySize - 6 : available;
            return OrientationFromTiff(bytes + body + 6, tiffSize);
        }
        at = body + bodySize;
    }
    return kUpright;
}

}  // namespace HalvotraWindows
