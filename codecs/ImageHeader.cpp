#include "codecs/ImageHeader.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace HalvotraWindows {

namespace {

// Fixed-size reads at offsets, each false when the file ends first.
class Reader {
public:
    explicit Reader(ByteSource& bytes) noexcept : m_bytes(bytes), m_size(bytes.Size()) {}
    uint64_t Size() const noexcept { return m_size; }
    bool Read(uint64_t at, uint8_t* out, size_t count) {
        return at <= m_size && count <= m_size - at && m_bytes.ReadAt(at, out, count);
    }
    std::optional<uint32_t> U8(uint64_t at) {
        uint8_t b;
        if (!Read(at, &b, 1)) return std::nullopt;
        return b;
    }
    std::optional<uint32_t> U16(uint64_t at, bool big) {
        uint8_t b[2];
        if (!Read(at, b, 2)) return std::nullopt;
        return big ? uint32_t(b[0]) << 8 | b[1] : uint32_t(b[1]) << 8 | b[0];
    }
    std::optional<uint32_t> U32(uint64_t at, bool big) {
        uint8_t b[4];
        if (!Read(at, b, 4)) return std::nullopt;
        return big ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
                   : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
    }
    bool Matches(uint64_t at, const char* text, size_t count) {
        uint8_t b[16];
        return count <= sizeof b && Read(at, b, count) && std::memcmp(b, text, count) == 0;
    }

private:
    ByteSource& m_bytes;
    uint64_t m_size;
};

constexpr bool kBig = true;
constexpr bool kLittle = false;

// Collects the images of a file into a DeclaredImage.
class Extents {
public:
    // heldTogether: the decoder holds every image at once.
    explicit Extents(ImageFormat format, bool heldTogether = false) : m_heldTogether(heldTogether) {
        m_image.format = format;
    }
    // An image of width x height pixels held at bitsPerPixel (at least 32 counted).
    void Add(uint64_t width, uint64_t height, uint64_t bitsPerPixel) {
        const uint64_t pixels = Product(width, height);
        const uint64_t rowBits = Product(width, std::max<uint64_t>(bitsPerPixel, 32));
        const uint64_t frameBytes = Product(rowBits / 8 + (rowBits % 8 != 0), height);
        if (pixels > m_image.mostPixels || m_first) {
            m_image.mostPixels = pixels;
            m_image.largest = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
        }
        m_image.mostFrameBytes = std::max(m_image.mostFrameBytes, frameBytes);
        m_sum = UINT64_MAX - m_sum < pixels ? UINT64_MAX : m_sum + pixels;
        m_image.heldPixels = m_heldTogether ? m_sum : m_image.mostPixels;
        m_first = false;
    }
    DeclaredImage Sized() {
        m_image.sized = true;
        return m_image;
    }
    DeclaredImage Unsized() {
        m_image.sized = false;
        return m_image;
    }

private:
    // Saturates instead of wrapping: a declared size may be anything.
    static uint64_t Product(uint64_t a, uint64_t b) {
        return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
    }
    DeclaredImage m_image;
    bool m_heldTogether;
    bool m_first = true;
    uint64_t m_sum = 0;
};

DeclaredImage ReadJpeg(ByteSource& bytes) {
    Extents extents(ImageFormat::Jpeg);
    Reader reader(bytes);
    JpegMarkers markers(bytes);
    while (const auto segment = markers.Next()) {
        if (IsJpegFrameMarker(segment->marker)) {
            // Precision, height, width, number of components.
            const auto precision = reader.U8(segment->body);
            const auto height = reader.U16(segment->body + 1, kBig);
            const auto width = reader.U16(segment->body + 3, kBig);
            const auto components = reader.U8(segment->body + 5);
            if (segment->length < 6 || !precision || !height || !width || !components) break;
            const uint64_t sampleBytes = *precision > 8 ? 2 : 1;
            extents.Add(*width, *height, 8 * sampleBytes * *components);
            return extents.Sized();
        }
        // A decoder stops at these before any frame header: there is no size to read.
        if (segment->marker == 0xDA || segment->marker == 0xD8 || segment->marker == 0xD9) break;
    }
    return extents.Unsized();
}

// A PNG's IHDR at offset (the signature's first byte).
bool AddPng(Reader& reader, uint64_t at, Extents& extents) {
    const auto length = reader.U32(at + 8, kBig);
    const auto width = reader.U32(at + 16, kBig);
    const auto height = reader.U32(at + 20, kBig);
    const auto depth = reader.U8(at + 24);
    if (!length || *length != 13 || !reader.Matches(at + 12, "IHDR", 4) || !width || !height ||
        !depth)
        return false;
    // Four channels at the sample depth: palette, grey and transparency all expand to it.
    extents.Add(*width, *height, 4 * uint64_t(*depth));
    return true;
}

DeclaredImage ReadPng(ByteSource& bytes) {
    Extents extents(ImageFormat::Png);
    Reader reader(bytes);
    return AddPng(reader, 0, extents) ? extents.Sized() : extents.Unsized();
}

// Skips GIF data sub-blocks from at; the offset after the terminating empty block, or nothing
// when the file ends first. Counts the blocks that hold data into blocks.
std::optional<uint64_t> SkipGifSubBlocks(Reader& reader, uint64_t at, uint64_t& blocks) {
    for (;;) {
        const auto length = reader.U8(at);
        if (!length) return std::nullopt;
        at += 1 + *length;
        if (*length == 0) return at;
        ++blocks;
    }
}

DeclaredImage ReadGif(ByteSource& bytes) {
    // A GIF decoder reads every frame into memory of its own when the file is opened.
    Extents extents(ImageFormat::Gif, true);
    Reader reader(bytes);
    const auto screenWidth = reader.U16(6, kLittle);
    const auto screenHeight = reader.U16(8, kLittle);
    const auto screenFlags = reader.U8(10);
    if (!screenWidth || !screenHeight || !screenFlags) return extents.Unsized();
    extents.Add(*screenWidth, *screenHeight, 8);
    uint64_t at = 13;
    if (*screenFlags & 0x80) at += 3u << ((*screenFlags & 7) + 1);
    // Frames are read in order; a decoder reaches no frame past the point where the records
    // stop making sense (an unknown record or the end of the file), so neither does this walk.
    // Nor does it go past the frame that puts the file over the budget.
    uint64_t frames = 0, extensionBlocks = 0, imageBlocks = 0;
    while (frames <= kMaxAnimationFrames && extensionBlocks <= kMaxGifExtensionBlocks) {
        const auto record = reader.U8(at);
        if (!record || *record == 0x3B) break;
        if (*record == 0x21) {  // extension: label, then sub-blocks
            // The label counts as a block of its own: the decoder keeps it too.
            ++extensionBlocks;
            const auto next = SkipGifSubBlocks(reader, at + 2, extensionBlocks);
            if (!next) break;
            at = *next;
        } else if (*record == 0x2C) {  // image descriptor
            const auto width = reader.U16(at + 5, kLittle);
            const auto height = reader.U16(at + 7, kLittle);
            const auto flags = reader.U8(at + 9);
            if (!width || !height || !flags) break;
            extents.Add(*width, *height, 8);
            ++frames;
            at += 10;
            if (*flags & 0x80) at += 3u << ((*flags & 7) + 1);
            // After the LZW code size.
            const auto next = SkipGifSubBlocks(reader, at + 1, imageBlocks);
            if (!next) break;
            at = *next;
        } else {
            break;
        }
    }
    DeclaredImage image = extents.Sized();
    image.frames = frames;
    image.extensionBlocks = extensionBlocks;
    return image;
}

// A device-independent bitmap's info header at offset: its size field decides the layout.
bool AddDib(Reader& reader, uint64_t at, Extents& extents) {
    const auto headerSize = reader.U32(at, kLittle);
    if (!headerSize) return false;
    if (*headerSize == 12) {  // OS/2 core header: 16-bit width and height
        const auto width = reader.U16(at + 4, kLittle);
        const auto height = reader.U16(at + 6, kLittle);
        const auto bits = reader.U16(at + 10, kLittle);
        if (!width || !height || !bits) return false;
        extents.Add(*width, *height, *bits);
        return true;
    }
    constexpr uint32_t kInfoLayouts[] = {16, 40, 52, 56, 64, 108, 124};
    if (std::find(std::begin(kInfoLayouts), std::end(kInfoLayouts), *headerSize) ==
        std::end(kInfoLayouts))
        return false;
    const auto width = reader.U32(at + 4, kLittle);
    const auto height = reader.U32(at + 8, kLittle);
    const auto bits = reader.U16(at + 14, kLittle);
    if (!width || !height || !bits) return false;
    // The width is signed and must not be negative; a negative height means rows top-down.
    if (*width & 0x80000000u) return false;
    const uint32_t rows = *height & 0x80000000u ? 0u - *height : *height;
    extents.Add(*width, rows, *bits);
    return true;
}

DeclaredImage ReadBmp(ByteSource& bytes) {
    Extents extents(ImageFormat::Bmp);
    Reader reader(bytes);
    return AddDib(reader, 14, extents) ? extents.Sized() : extents.Unsized();
}

DeclaredImage ReadIco(ByteSource& bytes) {
    Extents extents(ImageFormat::Ico);
    Reader reader(bytes);
    const auto count = reader.U16(4, kLittle);
    if (!count) return extents.Unsized();
    for (uint32_t i = 0; i < *count; ++i) {
        const uint64_t entry = 6 + uint64_t(i) * 16;
        const auto offset = reader.U32(entry + 12, kLittle);
        if (!offset) return extents.Unsized();
        const bool png = reader.Matches(*offset, "\x89PNG\r\n\x1a\n", 8);
        if (!(png ? AddPng(reader, *offset, extents) : AddDib(reader, *offset, extents)))
            return extents.Unsized();
    }
    return extents.Sized();
}

// Directories of a TIFF examined before the file counts as unreadable: real files have a few
// pages of a few dozen entries, and a hostile chain must not cost unbounded work.
constexpr size_t kMaxTiffPages = 65536;
constexpr uint64_t kMaxTiffEntries = uint64_t(1) << 20;

// The first value of a directory entry of an integer type; nothing for other types, for a
// negative value, or when the bytes are missing.
std::optional<uint64_t> TiffInteger(Reader& reader, uint64_t entry, bool big, bool single) {
    const auto type = reader.U16(entry + 2, big);
    const auto count = reader.U32(entry + 4, big);
    if (!type || !count || *count == 0 || (single && *count != 1)) return std::nullopt;
    uint64_t size;
    switch (*type) {
        case 1:  // BYTE
        case 6:  // SBYTE
            size = 1;
            break;
        case 3:  // SHORT
        case 8:  // SSHORT
            size = 2;
            break;
        case 4:  // LONG
        case 9:  // SLONG
            size = 4;
            break;
        default:
            return std::nullopt;
    }
    uint64_t at = entry + 8;
    if (size * *count > 4) {
        const auto offset = reader.U32(entry + 8, big);
        if (!offset) return std::nullopt;
        at = *offset;
    }
    std::optional<uint32_t> value;
    bool negative = false;
    if (size == 1) {
        value = reader.U8(at);
        negative = value && *type == 6 && (*value & 0x80);
    } else if (size == 2) {
        value = reader.U16(at, big);
        negative = value && *type == 8 && (*value & 0x8000);
    } else {
        value = reader.U32(at, big);
        negative = value && *type == 9 && (*value & 0x80000000u);
    }
    if (!value || negative) return std::nullopt;
    return *value;
}

DeclaredImage ReadTiff(ByteSource& bytes) {
    Extents extents(ImageFormat::Tiff);
    Reader reader(bytes);
    const bool big = reader.Matches(0, "MM", 2);
    const auto first = reader.U32(4, big);
    if (!first || *first == 0) return extents.Unsized();
    std::unordered_set<uint64_t> seen;
    uint64_t entriesRead = 0;
    // A directory met again ends the chain, as a loop ends it for a decoder.
    for (uint64_t ifd = *first; ifd != 0 && seen.insert(ifd).second;) {
        if (seen.size() > kMaxTiffPages) return extents.Unsized();
        const auto entries = reader.U16(ifd, big);
        if (!entries) return extents.Unsized();
        entriesRead += *entries;
        if (entriesRead > kMaxTiffEntries) return extents.Unsized();
        std::optional<uint64_t> width, height, tileWidth, tileHeight;
        uint64_t bitsPerSample = 1, samplesPerPixel = 1;
        for (uint32_t i = 0; i < *entries; ++i) {
            const uint64_t entry = ifd + 2 + uint64_t(i) * 12;
            const auto tag = reader.U16(entry, big);
            if (!tag) return extents.Unsized();
            // Only the first of repeated tags counts; a size of another type is no size.
            auto take = [&](std::optional<uint64_t>& field, bool single) {
                if (field) return true;
                field = TiffInteger(reader, entry, big, single);
                return field.has_value();
            };
            bool ok = true;
            switch (*tag) {
                case 256:
                    ok = take(width, true);
                    break;
                case 257:
                    ok = take(height, true);
                    break;
                case 322:
                    ok = take(tileWidth, true);
                    break;
                case 323:
                    ok = take(tileHeight, true);
                    break;
                case 258: {  // BitsPerSample, one value a sample: the first stands for all
                    const auto value = TiffInteger(reader, entry, big, false);
                    if (!value) return extents.Unsized();
                    bitsPerSample = *value;
                    break;
                }
                case 277: {
                    const auto value = TiffInteger(reader, entry, big, false);
                    if (!value) return extents.Unsized();
                    samplesPerPixel = *value;
                    break;
                }
            }
            if (!ok) return extents.Unsized();
        }
        if (!width || !height) return extents.Unsized();
        // Both are below 2^32: the product fits.
        const uint64_t bits = bitsPerSample * samplesPerPixel;
        extents.Add(*width, *height, bits);
        if (tileWidth || tileHeight) {
            if (!tileWidth || !tileHeight) return extents.Unsized();
            extents.Add(*tileWidth, *tileHeight, bits);
        }
        const auto next = reader.U32(ifd + 2 + uint64_t(*entries) * 12, big);
        if (!next) return extents.Unsized();
        ifd = *next;
    }
    return extents.Sized();
}

}  // namespace

bool MemoryBytes::ReadAt(uint64_t offset, uint8_t* out, size_t count) {
    if (offset > m_size || count > m_size - offset) return false;
    if (count) std::memcpy(out, m_data + offset, count);
    return true;
}

std::optional<JpegSegment> JpegMarkers::Next() {
    if (m_ended) return std::nullopt;
    uint8_t byte = 0;
    auto next = [&] {
        if (m_bytes.ReadAt(m_at, &byte, 1)) {
            ++m_at;
            return true;
        }
        m_ended = true;
        return false;
    };
    if (!m_started) {
        m_started = true;
        uint8_t soi[2];
        if (!m_bytes.ReadAt(0, soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) {
            m_ended = true;
            return std::nullopt;
        }
        m_at = 2;
    }
    for (;;) {
        do {
            if (!next()) return std::nullopt;
        } while (byte != 0xFF);
        do {
            if (!next()) return std::nullopt;
        } while (byte == 0xFF);
        if (byte != 0) break;
    }
    const uint8_t marker = byte;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) return JpegSegment{marker, m_at, 0};
    uint8_t length[2];
    if (!m_bytes.ReadAt(m_at, length, 2)) {
        m_ended = true;
        return std::nullopt;
    }
    const uint32_t total = uint32_t(length[0]) << 8 | length[1];
    if (total < 2) {
        m_ended = true;
        return std::nullopt;
    }
    const JpegSegment segment{marker, m_at + 2, total - 2};
    m_at += total;
    return segment;
}

DeclaredImage ReadDeclaredImage(ByteSource& bytes) {
    Reader reader(bytes);
    if (reader.Matches(0, "\xFF\xD8", 2)) return ReadJpeg(bytes);
    if (reader.Matches(0, "\x89PNG\r\n\x1a\n", 8)) return ReadPng(bytes);
    if (reader.Matches(0, "GIF87a", 6) || reader.Matches(0, "GIF89a", 6)) return ReadGif(bytes);
    if (reader.Matches(0, "BM", 2)) return ReadBmp(bytes);
    if (reader.Matches(0, "\0\0\1\0", 4)) return ReadIco(bytes);
    if (reader.Matches(0, "II*\0", 4) || reader.Matches(0, "MM\0*", 4)) return ReadTiff(bytes);
    return {};
}

bool WithinDecodingBudget(const DeclaredImage& image) noexcept {
    return image.format != ImageFormat::Unknown && image.sized &&
           image.mostPixels <= kMaxSourcePixels && image.mostFrameBytes <= kMaxFrameBytes &&
           image.heldPixels <= kMaxSourcePixels && image.frames <= kMaxAnimationFrames &&
           image.extensionBlocks <= kMaxGifExtensionBlocks;
}

}  // namespace HalvotraWindows
