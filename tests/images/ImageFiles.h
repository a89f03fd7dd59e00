#pragma once
// Image files built byte by byte for the tests: JPEGs with their segments rearranged, PNGs,
// icons, TIFFs and BMPs declaring whatever size a test needs. No Windows header.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "codecs/ImagePixels.h"
#include "codecs/JpegEncoder.h"

namespace HalvotraWindows::ImageFiles {

using Bytes = std::vector<uint8_t>;

inline Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline void PutBig(Bytes& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void PutLittle(Bytes& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Where each occurrence of text lies in bytes, in order.
inline std::vector<size_t> FindAll(const Bytes& bytes, const std::string& text) {
    std::vector<size_t> found;
    for (auto at = bytes.begin();
         (at = std::search(at, bytes.end(), text.begin(), text.end(),
                           [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); })) !=
         bytes.end();
         ++at)
        found.push_back(static_cast<size_t>(at - bytes.begin()));
    return found;
}

// The bytes with count bytes at offset at overwritten by value, big- or little-endian.
inline Bytes Patched(Bytes bytes, size_t at, uint64_t value, int count, bool big = true) {
    Bytes field;
    if (big) {
        PutBig(field, value, count);
    } else {
        PutLittle(field, value, count);
    }
    std::copy(field.begin(), field.end(), bytes.begin() + at);
    return bytes;
}

// Where a JPEG's frame header (its SOF0 marker) starts.
inline size_t FrameHeaderAt(const Bytes& jpeg) {
    for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return i;
    }
    throw std::logic_error("no frame header");
}

// A baseline JPEG of our encoder, of a gradient of that size.
inline Bytes PlainJpeg(PixelSize size) {
    std::vector<uint8_t> bgra(static_cast<size_t>(size.width) * size.height * 4);
    for (uint32_t y = 0; y < size.height; ++y) {
        for (uint32_t x = 0; x < size.width; ++x) {
            uint8_t* p = bgra.data() + (static_cast<size_t>(y) * size.width + x) * 4;
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(x + y);
            p[3] = 255;
        }
    }
    return EncodeJpeg(bgra.data(), size.width, size.height, size.width * 4, 80, 1);
}

// The JPEG with its frame header declaring another size (the data stays that of the original).
inline Bytes WithDeclaredSize(Bytes jpeg, uint32_t width, uint32_t height) {
    const size_t at = FrameHeaderAt(jpeg);
    jpeg[at + 5] = static_cast<uint8_t>(height >> 8);
    jpeg[at + 6] = static_cast<uint8_t>(height);
    jpeg[at + 7] = static_cast<uint8_t>(width >> 8);
    jpeg[at + 8] = static_cast<uint8_t>(width);
    return jpeg;
}

// The JPEG's frame header as that of another process (SOF1 and up) and sample precision.
inline Bytes WithFrameKind(Bytes jpeg, uint8_t marker, uint8_t precision) {
    const size_t at = FrameHeaderAt(jpeg);
    jpeg[at + 1] = marker;
    jpeg[at + 4] = precision;
    return jpeg;
}

// The JPEG with bytes placed right before its frame header.
inline Bytes InsertBeforeFrame(Bytes jpeg, const Bytes& bytes) {
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(FrameHeaderAt(jpeg)), bytes.begin(),
                bytes.end());
    return jpeg;
}

// The JPEG with bytes placed right after its frame header.
inline Bytes InsertAfterFrame(Bytes jpeg, const Bytes& bytes) {
    const size_t at = FrameHeaderAt(jpeg);
    const size_t end = at + 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(end), bytes.begin(), bytes.end());
    return jpeg;
}

// The JPEG with bytes placed right after its start-of-image marker.
inline Bytes InsertAfterStart(Bytes jpeg, const Bytes& bytes) {
    jpeg.insert(jpeg.begin() + 2, bytes.begin(), bytes.end());
    return jpeg;
}

// A segment of a marker with body bytes.
inline Bytes Segment(uint8_t marker, const Bytes& body) {
    Bytes out = {0xFF, marker};
    PutBig(out, body.size() + 2, 2);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// count full-size APP5 segments: 65537 bytes each.
inline Bytes LargeAppSegments(int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) {
        const Bytes segment = Segment(0xE5, Bytes(65533, static_cast<uint8_t>(i)));
        out.insert(out.end(), segment.begin(), segment.end());
    }
    return out;
}

// An XMP packet as APP1, as photo editors write it beside the EXIF block.
inline Bytes XmpSegment() {
    const std::string text = "http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') +
                             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
    return Segment(0xE1, Bytes(text.begin(), text.end()));
}

// An APP1 EXIF block whose IFD0 holds the orientation tag alone, as SHORT (type 3) or LONG (type
// 4), in big- or little-endian order.
inline Bytes ExifBlock(uint32_t orientation, uint16_t type = 3, bool bigEndian = true) {
    Bytes tiff;
    auto put = [&](uint64_t value, int bytes) {
        bigEndian ? PutBig(tiff, value, bytes) : PutLittle(tiff, value, bytes);
    };
    tiff.push_back(bigEndian ? 'M' : 'I');
    tiff.push_back(bigEndian ? 'M' : 'I');
    put(42, 2);
    put(8, 4);  // IFD0
    put(1, 2);  // one entry
    put(0x0112, 2);
    put(type, 2);
    put(1, 4);
    if (type == 3) {
        put(orientation, 2);
        put(0, 2);
    } else {
        put(orientation, 4);
    }
    put(0, 4);  // no next IFD
    Bytes body = {'E', 'x', 'i', 'f', 0, 0};
    body.insert(body.end(), tiff.begin(), tiff.end());
    return Segment(0xE1, body);
}

inline uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

inline void PutPngChunk(Bytes& out, const char* type, const Bytes& data) {
    PutBig(out, data.size(), 4);
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBig(out, Crc32(out.data() + start, out.size() - start), 4);
}

// zlib data of stored (uncompressed) blocks.
inline Bytes StoredZlib(const Bytes& data) {
    Bytes out = {0x78, 0x01};
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(65535, data.size() - at);
        out.push_back(at + n == data.size() ? 1 : 0);
        PutLittle(out, n, 2);
        PutLittle(out, ~n & 0xFFFF, 2);
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < data.size());
    uint32_t a = 1, b = 0;
    for (uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    PutBig(out, uint64_t(b) << 16 | a, 4);
    return out;
}

// A PNG declaring width x height, 8-bit RGB. With pixels, the rows are real (a mid grey); without,
// the image data holds a single row's worth, as a file that only claims its size would.
inline Bytes Png(uint32_t width, uint32_t height, bool pixels = true, uint8_t depth = 8,
                 uint8_t colourType = 2) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    PutBig(header, width, 4);
    PutBig(header, height, 4);
    header.insert(header.end(), {depth, colourType, 0, 0, 0});
    PutPngChunk(out, "IHDR", header);
    const size_t rowBytes = 1 + static_cast<size_t>(width) * 3 * depth / 8;
    Bytes raw(rowBytes * (pixels ? height : 1), 0x80);
    for (size_t at = 0; at < raw.size(); at += rowBytes) raw[at] = 0;  // filter: none
    PutPngChunk(out, "IDAT", StoredZlib(raw));
    PutPngChunk(out, "IEND", {});
    return out;
}

// zlib data that inflates to count zero bytes (count - 1 a multiple of 258): one block of fixed
// codes, a literal 0, then copies of 258 bytes at distance 1, as deflate encodes a run.
inline Bytes ZerosZlib(uint64_t count) {
    Bytes out = {0x78, 0x01};
    uint32_t bits = 0;
    int used = 0;
    auto put = [&](uint32_t value, int n) {  // n bits, least significant first
        bits |= value << used;
        used += n;
        while (used >= 8) {
            out.push_back(static_cast<uint8_t>(bits));
            bits >>= 8;
            used -= 8;
        }
    };
    // Huffman codes go most significant bit first.
    auto code = [&](uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) put(value >> i & 1, 1);
    };
    put(1, 1);      // last block
    put(1, 2);      // fixed codes
    code(0x30, 8);  // literal 0
    for (uint64_t left = count - 1; left > 0; left -= 258) {
        code(0xC5, 8);  // length 258 (code 285)
        code(0, 5);     // distance 1
    }
    code(0, 7);  // end of block
    if (used) put(0, 8 - used);
    const uint32_t a = 1, b = static_cast<uint32_t>(count % 65521);
    PutBig(out, uint64_t(b) << 16 | a, 4);
    return out;
}

// A PNG of size with these chunks between IHDR and IDAT.
inline Bytes PngWith(PixelSize size, const std::vector<std::pair<const char*, Bytes>>& chunks) {
    const Bytes plain = Png(size.width, size.height);
    const size_t afterHeader = 8 + 12 + 13;
    Bytes out(plain.begin(), plain.begin() + afterHeader);
    for (const auto& [type, data] : chunks) PutPngChunk(out, type, data);
    out.insert(out.end(), plain.begin() + afterHeader, plain.end());
    return out;
}

// A zTXt or iCCP chunk's data: keyword, then deflate data.
inline Bytes KeywordAndZlib(const std::string& keyword, const Bytes& compressed) {
    Bytes data(keyword.begin(), keyword.end());
    data.insert(data.end(), {0, 0});  // end of keyword, deflate
    data.insert(data.end(), compressed.begin(), compressed.end());
    return data;
}

// A device-independent bitmap as an icon holds it: a 40-byte info header whose height counts
// the image and its mask, then dataBytes of pixels and mask.
inline Bytes IconDib(uint32_t width, uint32_t height, uint16_t bits, size_t dataBytes) {
    Bytes out;
    PutLittle(out, 40, 4);
    PutLittle(out, width, 4);
    PutLittle(out, uint64_t(height) * 2, 4);
    PutLittle(out, 1, 2);
    PutLittle(out, bits, 2);
    PutLittle(out, 0, 4);  // no compression
    PutLittle(out, 0, 4);
    PutLittle(out, 0, 4);
    PutLittle(out, 0, 4);
    PutLittle(out, 0, 4);
    PutLittle(out, 0, 4);
    out.resize(out.size() + dataBytes, 0x40);
    return out;
}

// The bytes an icon's directory should hold for a bitmap of that size with its mask.
inline size_t IconDibBytes(uint32_t width, uint32_t height, uint16_t bits) {
    const size_t colourRow = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
    const size_t maskRow = (static_cast<size_t>(width) + 31) / 32 * 4;
    return (colourRow + maskRow) * height;
}

// An icon (type 1) or cursor (type 2) file of the given images.
inline Bytes Icon(const std::vector<Bytes>& images, uint16_t type = 1) {
    Bytes out;
    PutLittle(out, 0, 2);
    PutLittle(out, type, 2);
    PutLittle(out, images.size(), 2);
    size_t offset = 6 + 16 * images.size();
    for (const Bytes& image : images) {
        out.insert(out.end(), {0, 0, 0, 0});  // 256 x 256, no palette
        PutLittle(out, 1, 2);
        PutLittle(out, 32, 2);
        PutLittle(out, image.size(), 4);
        PutLittle(out, offset, 4);
        offset += image.size();
    }
    for (const Bytes& image : images) out.insert(out.end(), image.begin(), image.end());
    return out;
}

// A BMP with an info header of headerSize bytes: 12 is the OS/2 core header (16-bit sizes);
// every other size takes the 40-byte layout's first fields. 24 bits a pixel, rows bottom-up,
// pixels a mid grey.
inline Bytes Bmp(uint32_t width, int32_t height, uint32_t headerSize = 40, bool pixels = true) {
    const uint32_t rows = height < 0 ? 0u - static_cast<uint32_t>(height) : height;
    const size_t rowBytes = (static_cast<size_t>(width) * 3 + 3) & ~size_t(3);
    const size_t imageBytes = pixels ? rowBytes * rows : 0;
    Bytes out = {'B', 'M'};
    PutLittle(out, 14 + headerSize + imageBytes, 4);
    PutLittle(out, 0, 4);
    PutLittle(out, 14 + headerSize, 4);
    PutLittle(out, headerSize, 4);
    if (headerSize == 12) {
        PutLittle(out, width, 2);
        PutLittle(out, rows, 2);
        PutLittle(out, 1, 2);
        PutLittle(out, 24, 2);
    } else {
        PutLittle(out, width, 4);
        PutLittle(out, static_cast<uint32_t>(height), 4);
        PutLittle(out, 1, 2);
        PutLittle(out, 24, 2);
        out.resize(14 + headerSize, 0);           // no compression, default resolution and palette
        if (headerSize >= 108) out[14 + 56] = 1;  // colour space: calibrated RGB (none given)
    }
    out.resize(out.size() + imageBytes, 0x80);
    return out;
}

// One TIFF page: 8-bit grey, one uncompressed strip; with pixels, real rows of mid grey.
struct TiffPage {
    uint32_t width;
    uint32_t height;
    bool pixels = true;
    uint16_t bitsPerSample = 8;
    uint16_t samplesPerPixel = 1;
};

// A little-endian TIFF of the pages in order (big-endian when bigEndian).
inline Bytes Tiff(const std::vector<TiffPage>& pages, bool bigEndian = false) {
    Bytes out;
    auto put = [&](uint64_t value, int bytes) {
        bigEndian ? PutBig(out, value, bytes) : PutLittle(out, value, bytes);
    };
    out.insert(out.end(), bigEndian ? std::initializer_list<uint8_t>{'M', 'M', 0, 42}
                                    : std::initializer_list<uint8_t>{'I', 'I', 42, 0});
    put(8, 4);
    for (size_t p = 0; p < pages.size(); ++p) {
        const TiffPage& page = pages[p];
        const uint64_t stripBytes =
            uint64_t(page.width) * page.height * page.bitsPerSample * page.samplesPerPixel / 8;
        constexpr uint16_t kEntries = 9;
        const size_t ifd = out.size();
        const size_t data = ifd + 2 + kEntries * 12 + 4;
        const size_t dataBytes = page.pixels ? static_cast<size_t>(stripBytes) : 16;
        put(kEntries, 2);
        auto entry = [&](uint16_t tag, uint16_t type, uint64_t value) {
            put(tag, 2);
            put(type, 2);
            put(1, 4);
            if (type == 3) {
                put(value, 2);
                put(0, 2);
            } else {
                put(value, 4);
            }
        };
        entry(256, 4, page.width);
        entry(257, 4, page.height);
        entry(258, 3, page.bitsPerSample);
        entry(259, 3, 1);  // no compression
        entry(262, 3, 1);  // black is zero
        entry(273, 4, data);
        entry(277, 3, page.samplesPerPixel);
        entry(278, 4, page.height);
        entry(279, 4, stripBytes);
        put(p + 1 < pages.size() ? data + dataBytes : 0, 4);
        out.resize(out.size() + dataBytes, 0x80);
    }
    return out;
}

// A GIF of a two-colour screen and frames of the given sizes, each holding the least LZW data
// there is (a clear code and the end code), as a file that only claims its sizes would.
inline Bytes GifOfFrames(PixelSize screen, const std::vector<PixelSize>& frames) {
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    PutLittle(out, screen.width, 2);
    PutLittle(out, screen.height, 2);
    out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // two colours
    for (const PixelSize& frame : frames) {
        out.push_back(0x2C);
        PutLittle(out, 0, 4);
        PutLittle(out, frame.width, 2);
        PutLittle(out, frame.height, 2);
        out.insert(out.end(), {0, 2, 1, 0x2C, 0});  // code size 2; codes 4 and 5; end of data
    }
    out.push_back(0x3B);
    return out;
}

// frames.gif (40x30 screen; a 40x30 frame, then a 20x10 one) with its second frame declaring
// another size.
inline Bytes GifWithSecondFrame(Bytes gif, uint16_t width, uint16_t height) {
    const Bytes second = {0x2C, 5, 0, 7, 0, 20, 0, 10, 0};
    const auto at = std::search(gif.begin(), gif.end(), second.begin(), second.end());
    if (at == gif.end()) throw std::logic_error("frames.gif changed");
    at[5] = static_cast<uint8_t>(width);
    at[6] = static_cast<uint8_t>(width >> 8);
    at[7] = static_cast<uint8_t>(height);
    at[8] = static_cast<uint8_t>(height >> 8);
    return gif;
}

}  // namespace HalvotraWindows::ImageFiles
