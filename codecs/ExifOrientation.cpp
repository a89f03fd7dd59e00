#include "codecs/ExifOrientation.h"

#include <vector>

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

// The orientation in IFD0 of a TIFF structure; 0 when there is none in 1..8.
int OrientationFromTiff(const uint8_t* tiff, size_t size) {
    if (size < 8) return 0;
    bool big;
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        big = false;
    } else if (tiff[0] == 'M' && tiff[1] == 'M') {
        big = true;
    } else {
        return 0;
    }
    const TiffReader r(tiff, size, big);
    if (r.U16(2) != 42) return 0;
    const size_t ifd = r.U32(4);
    if (!r.Has(ifd, 2)) return 0;
    const size_t entries = r.U16(ifd);
    for (size_t i = 0; i < entries; ++i) {
        const size_t entry = ifd + 2 + i * 12;
        if (!r.Has(entry, 12)) return 0;
        if (r.U16(entry) != 0x0112) continue;
        const uint16_t type = r.U16(entry + 2);
        const uint32_t count = r.U32(entry + 4);
        if ((type != 3 && type != 4) || count == 0) return 0;
        // The first value, in the entry itself when all values fit in its four bytes.
        const size_t valueBytes = type == 3 ? 2 : 4;
        size_t at = entry + 8;
        if (count > 4 / valueBytes) {
            at = r.U32(entry + 8);
            if (!r.Has(at, valueBytes)) return 0;
        }
        const uint32_t value = type == 3 ? r.U16(at) : r.U32(at);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
    }
    return 0;
}

}  // namespace

int ReadJpegExifOrientation(ByteSource& bytes) {
    JpegMarkers markers(bytes);
    std::vector<uint8_t> body;
    while (const auto segment = markers.Next()) {
        // The first scan, or a file that ends before it: no EXIF block follows.
        if (segment->marker == 0xDA || segment->marker == 0xD9) break;
        if (segment->marker != 0xE1 || segment->length < 6) continue;
        body.resize(segment->length);
        if (!bytes.ReadAt(segment->body, body.data(), body.size())) {
            // Cut short: what the file holds of it may still carry the tag.
            const uint64_t size = bytes.Size();
            if (segment->body >= size) break;
            body.resize(static_cast<size_t>(size - segment->body));
            if (!bytes.ReadAt(segment->body, body.data(), body.size())) break;
        }
        if (body.size() < 6 || body[0] != 'E' || body[1] != 'x' || body[2] != 'i' ||
            body[3] != 'f' || body[4] != 0)
            continue;
        if (const int orientation = OrientationFromTiff(body.data() + 6, body.size() - 6))
            return orientation;
    }
    return kUpright;
}

int ReadJpegExifOrientation(const uint8_t* bytes, size_t size) {
    MemoryBytes memory(bytes, size);
    return ReadJpegExifOrientation(memory);
}

}  // namespace HalvotraWindows
