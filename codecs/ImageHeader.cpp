#include "codecs/ImageHeader.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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
    std::optional<uint32_t> U24(uint64_t at) {  // little-endian, as WebP writes them
        uint8_t b[3];
        if (!Read(at, b, 3)) return std::nullopt;
        return uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
    }
    // An unsigned big-endian integer of 0, 4 or 8 bytes, as ISO media boxes size their fields.
    std::optional<uint64_t> Sized(uint64_t at, uint32_t size) {
        if (size == 0) return 0;
        const auto high = U32(at, true);
        if (size == 4 || !high) return high;
        const auto low = U32(at + 4, true);
        if (size != 8 || !low) return std::nullopt;
        return uint64_t(*high) << 32 | *low;
    }
    bool Matches(uint64_t at, const char* text, size_t count) {
        uint8_t b[32];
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

// The first bytes of a WebP bitstream chunk (VP8 or VP8L) at data, length bytes long: the size
// of the frame it codes.
bool AddWebpBitstream(Reader& reader, bool lossless, uint64_t data, uint64_t length,
                      Extents& extents) {
    if (lossless) {
        // Signature 0x2F, then 14 bits of width less one and 14 of height less one.
        const auto signature = reader.U8(data);
        const auto bits = reader.U32(data + 1, kLittle);
        if (length < 5 || !signature || *signature != 0x2F || !bits) return false;
        extents.Add((*bits & 0x3FFF) + 1, (*bits >> 14 & 0x3FFF) + 1, 32);
        return true;
    }
    // A key frame: its tag's lowest bit clear, the start code 9D 01 2A, then 14 bits of width
    // and 14 of height (the two bits above them ask for upscaling, which decoders leave out).
    const auto tag = reader.U8(data);
    const auto width = reader.U16(data + 6, kLittle);
    const auto height = reader.U16(data + 8, kLittle);
    if (length < 10 || !tag || (*tag & 1) != 0 || !reader.Matches(data + 3, "\x9D\x01\x2A", 3) ||
        !width || !height)
        return false;
    extents.Add(*width & 0x3FFF, *height & 0x3FFF, 32);
    return true;
}

DeclaredImage ReadWebp(ByteSource& bytes) {
    Extents extents(ImageFormat::Webp);
    Reader reader(bytes);
    // Chunks past the RIFF size count too: a decoder that trusts the file's end over the size
    // would read them.
    const uint64_t end = reader.Size();
    bool any = false;
    uint64_t at = 12;
    for (bool first = true; at + 8 <= end; first = false) {
        char type[4];
        const auto length = reader.U32(at + 4, kLittle);
        if (!reader.Read(at, reinterpret_cast<uint8_t*>(type), 4) || !length)
            return extents.Unsized();
        const uint64_t data = at + 8;
        const bool vp8 = std::memcmp(type, "VP8 ", 4) == 0;
        const bool vp8l = std::memcmp(type, "VP8L", 4) == 0;
        if (vp8 || vp8l) {
            if (!AddWebpBitstream(reader, vp8l, data, *length, extents)) return extents.Unsized();
            any = true;
            // A file of one bitstream chunk is the simple format: nothing after it is read.
            if (first) break;
        } else if (std::memcmp(type, "VP8X", 4) == 0) {
            // Flags and reserved bytes, then the canvas's width and height less one.
            const auto width = reader.U24(data + 4);
            const auto height = reader.U24(data + 7);
            if (!first || *length < 10 || !width || !height) return extents.Unsized();
            extents.Add(uint64_t(*width) + 1, uint64_t(*height) + 1, 32);
            any = true;
        } else if (first) {
            return extents.Unsized();
        } else if (std::memcmp(type, "ANMF", 4) == 0) {
            // The frame's place and size (each 24 bits, the size less one), its duration and
            // flags, then the frame's own chunks.
            const auto width = reader.U24(data + 6);
            const auto height = reader.U24(data + 9);
            if (*length < 16 || !width || !height) return extents.Unsized();
            extents.Add(uint64_t(*width) + 1, uint64_t(*height) + 1, 32);
            const uint64_t frameEnd = std::min(end, data + *length);
            for (uint64_t inner = data + 16; inner + 8 <= frameEnd;) {
                char innerType[4];
                const auto innerLength = reader.U32(inner + 4, kLittle);
                if (!reader.Read(inner, reinterpret_cast<uint8_t*>(innerType), 4) || !innerLength)
                    return extents.Unsized();
                const bool innerVp8 = std::memcmp(innerType, "VP8 ", 4) == 0;
                const bool innerVp8l = std::memcmp(innerType, "VP8L", 4) == 0;
                if ((innerVp8 || innerVp8l) &&
                    !AddWebpBitstream(reader, innerVp8l, inner + 8, *innerLength, extents))
                    return extents.Unsized();
                inner += 8 + uint64_t(*innerLength) + (*innerLength & 1);
            }
        }
        at = data + *length + (*length & 1);
    }
    return any ? extents.Sized() : extents.Unsized();
}

constexpr uint32_t FourCc(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
           uint32_t(uint8_t(text[2])) << 8 | uint8_t(text[3]);
}

// An ISO base media box: its type, where its body starts and where it ends.
struct Box {
    uint32_t type = 0;
    uint64_t body = 0;
    uint64_t end = 0;
};

// The box at at, which must end by limit; nothing when its header is cut or it runs past limit.
std::optional<Box> ReadBox(Reader& reader, uint64_t at, uint64_t limit) {
    const auto size = reader.U32(at, kBig);
    const auto type = reader.U32(at + 4, kBig);
    if (!size || !type || at >= limit) return std::nullopt;
    Box box{*type, at + 8, 0};
    uint64_t total = *size;
    if (*size == 1) {  // a 64-bit size follows the type
        const auto large = reader.Sized(at + 8, 8);
        if (!large) return std::nullopt;
        box.body = at + 16;
        total = *large;
    } else if (*size == 0) {  // to the end of what holds it
        total = limit - at;
    }
    if (total < box.body - at || total > limit - at) return std::nullopt;
    box.end = at + total;
    return box;
}

// Calls visit(box) for each box from at to limit, in order; false when a box cannot be read or
// visit returns false.
template <class Visit>
bool ForEachBox(Reader& reader, uint64_t at, uint64_t limit, Visit&& visit) {
    while (at < limit) {
        const auto box = ReadBox(reader, at, limit);
        if (!box || !visit(*box)) return false;
        at = box->end;
    }
    return true;
}

// The brands of a file type box that make it a HEIF or an AVIF still image; Unknown for other
// ISO media (MPEG-4 video, for one).
ImageFormat HeifFamily(Reader& reader) {
    const auto ftyp = ReadBox(reader, 0, reader.Size());
    if (!ftyp || ftyp->type != FourCc("ftyp") || ftyp->end - ftyp->body < 8)
        return ImageFormat::Unknown;
    auto isAvif = [](uint32_t brand) { return brand == FourCc("avif") || brand == FourCc("avis"); };
    auto isHeif = [](uint32_t brand) {
        for (const uint32_t heif : {FourCc("heic"), FourCc("heix"), FourCc("heim"), FourCc("heis"),
                                    FourCc("hevc"), FourCc("hevx"), FourCc("mif1"), FourCc("msf1")})
            if (brand == heif) return true;
        return false;
    };
    const auto major = reader.U32(ftyp->body, kBig);
    if (!major) return ImageFormat::Unknown;
    if (isAvif(*major)) return ImageFormat::Avif;
    bool avif = false, heif = isHeif(*major);
    for (uint64_t at = ftyp->body + 8; at + 4 <= ftyp->end; at += 4) {
        const auto brand = reader.U32(at, kBig);
        if (!brand) return ImageFormat::Unknown;
        avif = avif || isAvif(*brand);
        heif = heif || isHeif(*brand);
    }
    // A generic image file (mif1) that is compatible with AVIF holds AV1 images.
    if (avif && (*major == FourCc("mif1") || *major == FourCc("msf1") || !heif))
        return ImageFormat::Avif;
    return heif ? ImageFormat::Heif : ImageFormat::Unknown;
}

// Items, properties and associations of a HEIF examined before the file counts as unreadable:
// the usual boxes number items in 16 bits, real photos have a few hundred (tiles, thumbnails,
// metadata), and a hostile file must not make the check keep a table per byte.
constexpr size_t kMaxHeifEntries = 65536;

// Where an item's data starts (its first extent) and how many bytes it has there.
struct ItemData {
    uint64_t at = 0;
    uint64_t length = 0;
};

// The first extent of each item of the item location box, in the file or in the item data box
// (idat, whose body starts at idat); items built from other items are left out.
bool ReadItemLocations(Reader& reader, const Box& iloc, std::optional<uint64_t> idat,
                       std::unordered_map<uint32_t, ItemData>& items) {
    const auto version = reader.U8(iloc.body);
    const auto sizes = reader.U8(iloc.body + 4);
    const auto moreSizes = reader.U8(iloc.body + 5);
    if (!version || *version > 2 || !sizes || !moreSizes) return false;
    const uint32_t offsetSize = *sizes >> 4, lengthSize = *sizes & 15, baseSize = *moreSizes >> 4;
    const uint32_t indexSize = *version >= 1 ? *moreSizes & 15 : 0;
    const bool wide = *version == 2;
    const auto count = wide ? reader.U32(iloc.body + 6, kBig) : reader.U16(iloc.body + 6, kBig);
    if (!count) return false;
    uint64_t at = iloc.body + (wide ? 10 : 8);
    for (uint32_t i = 0; i < *count; ++i) {
        const auto id = wide ? reader.U32(at, kBig) : reader.U16(at, kBig);
        at += wide ? 4 : 2;
        uint32_t method = 0;
        if (*version >= 1) {
            const auto field = reader.U16(at, kBig);
            if (!field) return false;
            method = *field & 15;
            at += 2;
        }
        at += 2;  // data reference index
        const auto base = reader.Sized(at, baseSize);
        at += baseSize;
        const auto extents = reader.U16(at, kBig);
        at += 2;
        if (!id || !base || !extents) return false;
        for (uint32_t e = 0; e < *extents; ++e) {
            at += indexSize;
            const auto offset = reader.Sized(at, offsetSize);
            at += offsetSize;
            const auto length = reader.Sized(at, lengthSize);
            at += lengthSize;
            if (!offset || !length || at > iloc.end) return false;
            if (e != 0 || method > 1 || (method == 1 && !idat)) continue;
            const uint64_t start = (method == 1 ? *idat : 0) + *base;
            if (start < *base || UINT64_MAX - start < *offset) continue;
            items.emplace(*id, ItemData{start + *offset, *length});
        }
        if (at > iloc.end || items.size() > kMaxHeifEntries) return false;
    }
    return true;
}

DeclaredImage ReadHeif(ByteSource& bytes, ImageFormat format) {
    Extents extents(format);
    Reader reader(bytes);
    std::optional<Box> meta;
    ForEachBox(reader, 0, reader.Size(), [&](const Box& box) {
        if (box.type == FourCc("meta")) meta = box;
        return !meta;
    });
    if (!meta) return extents.Unsized();
    std::optional<Box> iinf, iloc, ipco;
    std::vector<Box> ipmas;
    std::optional<uint64_t> idat;
    const bool metaRead = ForEachBox(reader, meta->body + 4, meta->end, [&](const Box& box) {
        if (box.type == FourCc("iinf") && !iinf) iinf = box;
        if (box.type == FourCc("iloc") && !iloc) iloc = box;
        if (box.type == FourCc("idat") && !idat) idat = box.body;
        if (box.type != FourCc("iprp")) return true;
        return ForEachBox(reader, box.body, box.end, [&](const Box& inner) {
            if (inner.type == FourCc("ipco") && !ipco) ipco = inner;
            if (inner.type == FourCc("ipma")) ipmas.push_back(inner);
            return true;
        });
    });
    if (!metaRead || !iinf || !ipco) return extents.Unsized();

    // The item properties in order (associations count from 1), the extents among them, and
    // whether any channel has more than 8 bits.
    std::vector<uint32_t> properties;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    bool deep = false;
    const bool propertiesRead = ForEachBox(reader, ipco->body, ipco->end, [&](const Box& box) {
        if (properties.size() == kMaxHeifEntries) return false;
        properties.push_back(box.type);
        if (box.type == FourCc("ispe")) {
            const auto width = reader.U32(box.body + 4, kBig);
            const auto height = reader.U32(box.body + 8, kBig);
            if (!width || !height || box.end - box.body < 12) return false;
            sizes.emplace_back(*width, *height);
        } else if (box.type == FourCc("pixi")) {
            const auto channels = reader.U8(box.body + 4);
            if (!channels) return false;
            for (uint32_t c = 0; c < *channels; ++c) {
                const auto depth = reader.U8(box.body + 5 + c);
                if (!depth) return false;
                deep = deep || *depth > 8;
            }
        }
        return true;
    });
    if (!propertiesRead || sizes.empty()) return extents.Unsized();
    const uint64_t bitsPerPixel = deep ? 64 : 32;
    for (const auto& [width, height] : sizes) extents.Add(width, height, bitsPerPixel);

    // The items that have extents among their properties.
    std::unordered_set<uint32_t> withExtents;
    for (const Box& ipma : ipmas) {
        const auto version = reader.U8(ipma.body);
        const auto flags = reader.U8(ipma.body + 3);
        const auto count = reader.U32(ipma.body + 4, kBig);
        if (!version || !flags || !count) return extents.Unsized();
        uint64_t at = ipma.body + 8;
        for (uint32_t i = 0; i < *count; ++i) {
            const auto id = *version < 1 ? reader.U16(at, kBig) : reader.U32(at, kBig);
            at += *version < 1 ? 2 : 4;
            const auto associations = reader.U8(at++);
            if (!id || !associations || at > ipma.end) return extents.Unsized();
            for (uint32_t a = 0; a < *associations; ++a) {
                const auto entry = *flags & 1 ? reader.U16(at, kBig) : reader.U8(at);
                at += *flags & 1 ? 2 : 1;
                if (!entry || at > ipma.end) return extents.Unsized();
                const uint32_t index = *entry & (*flags & 1 ? 0x7FFF : 0x7F);
                if (index != 0 && index <= properties.size() &&
                    properties[index - 1] == FourCc("ispe"))
                    withExtents.insert(*id);
                if (withExtents.size() > kMaxHeifEntries) return extents.Unsized();
            }
        }
    }

    // Every image item (anything but metadata) has extents; a grid also states its output size
    // in its data, which is what a decoder allocates.
    std::unordered_map<uint32_t, ItemData> locations;
    if (iloc && !ReadItemLocations(reader, *iloc, idat, locations)) return extents.Unsized();
    const auto version = reader.U8(iinf->body);
    if (!version) return extents.Unsized();
    const uint64_t first = iinf->body + (*version == 0 ? 6 : 8);
    const bool itemsRead = ForEachBox(reader, first, iinf->end, [&](const Box& infe) {
        if (infe.type != FourCc("infe")) return true;
        const auto infeVersion = reader.U8(infe.body);
        if (!infeVersion) return false;
        if (*infeVersion < 2) return true;  // no item type: no coded image
        const bool wide = *infeVersion >= 3;
        const auto id = wide ? reader.U32(infe.body + 4, kBig) : reader.U16(infe.body + 4, kBig);
        const auto type = reader.U32(infe.body + (wide ? 10 : 8), kBig);
        if (!id || !type) return false;
        if (*type == FourCc("Exif") || *type == FourCc("mime") || *type == FourCc("uri "))
            return true;
        if (!withExtents.count(*id)) return false;
        if (*type != FourCc("grid")) return true;
        const auto where = locations.find(*id);
        if (where == locations.end()) return false;
        // Version, flags (bit 0: 32-bit sizes), rows and columns less one, then the size.
        const auto gridVersion = reader.U8(where->second.at);
        const auto gridFlags = reader.U8(where->second.at + 1);
        if (!gridVersion || *gridVersion != 0 || !gridFlags) return false;
        const bool large = *gridFlags & 1;
        const uint64_t at = where->second.at + 4;
        const auto width = large ? reader.U32(at, kBig) : reader.U16(at, kBig);
        const auto height = large ? reader.U32(at + 4, kBig) : reader.U16(at + 2, kBig);
        if (!width || !height || where->second.length < (large ? 12u : 8u)) return false;
        extents.Add(*width, *height, bitsPerPixel);
        return true;
    });
    return itemsRead ? extents.Sized() : extents.Unsized();
}

// Bits a pixel of the legacy Direct3D formats that DDS names by number and decoders hold as
// floating point or 16 bits a channel; the block-compressed and 8-bit formats decode to BGRA.
uint64_t DdsLegacyBits(uint32_t fourCc) {
    switch (fourCc) {
        case 36:   // A16B16G16R16
        case 110:  // Q16W16V16U16
        case 113:  // A16B16G16R16F
        case 115:  // G32R32F
            return 64;
        case 116:  // A32B32G32R32F
            return 128;
        default:
            return 32;
    }
}

// The same for the DXGI formats of the DX10 header.
uint64_t DdsDxgiBits(uint32_t format) {
    if (format >= 1 && format <= 4) return 128;   // R32G32B32A32
    if (format >= 5 && format <= 8) return 96;    // R32G32B32
    if (format >= 9 && format <= 22) return 64;   // R16G16B16A16, R32G32, R32G8X24
    if (format >= 94 && format <= 96) return 64;  // BC6H, which decodes to half floats
    return 32;
}

DeclaredImage ReadDds(ByteSource& bytes) {
    Extents extents(ImageFormat::Dds);
    Reader reader(bytes);
    // "DDS ", then a header of 124 bytes: height at 12, width at 16, and the pixel format at 76
    // (its flags at 80, its four-character code at 84, its bits a pixel at 88).
    const auto headerSize = reader.U32(4, kLittle);
    const auto height = reader.U32(12, kLittle);
    const auto width = reader.U32(16, kLittle);
    const auto formatFlags = reader.U32(80, kLittle);
    const auto fourCc = reader.U32(84, kLittle);
    const auto rgbBits = reader.U32(88, kLittle);
    if (!headerSize || *headerSize != 124 || !height || !width || !formatFlags || !fourCc ||
        !rgbBits || !reader.U32(124, kLittle))
        return extents.Unsized();
    uint64_t bits = *rgbBits;
    if (*formatFlags & 4) {  // a four-character code names the format
        if (reader.Matches(84, "DX10", 4)) {
            // DXGI format, dimension, flags, array size, more flags: 20 bytes after the header.
            const auto dxgi = reader.U32(128, kLittle);
            const auto arraySize = reader.U32(140, kLittle);
            if (!dxgi || !arraySize || !reader.U32(144, kLittle)) return extents.Unsized();
            bits = DdsDxgiBits(*dxgi);
        } else {
            bits = DdsLegacyBits(*fourCc);
        }
    }
    // Mip levels halve the top level; array elements, cube faces and volume slices repeat it.
    extents.Add(*width, *height, bits);
    return extents.Sized();
}

// A TGA header whose fields are those of an image a TGA decoder reads: a colour map only where
// it belongs, an uncompressed or run-length image of colour-mapped, true-colour or grey pixels
// at one of their depths, and no interleaving.
bool IsTgaHeader(Reader& reader) {
    uint8_t h[18];
    if (!reader.Read(0, h, sizeof h)) return false;
    const uint32_t mapType = h[1], type = h[2] & ~8u, mapDepth = h[7], depth = h[16];
    if (mapType > 1 || (h[2] & ~11u) != 0 || (h[17] & 0xC0) != 0) return false;
    if (mapType == 1 && mapDepth != 15 && mapDepth != 16 && mapDepth != 24 && mapDepth != 32)
        return false;
    switch (type) {
        case 1:
            return mapType == 1 && (depth == 8 || depth == 16);
        case 2:
            return depth == 15 || depth == 16 || depth == 24 || depth == 32;
        case 3:
            return depth == 8 || depth == 16;
        default:
            return false;
    }
}

bool HasTgaFooter(Reader& reader) {
    return reader.Size() >= 18 + 26 &&
           reader.Matches(reader.Size() - 18, "TRUEVISION-XFILE.\0", 18);
}

DeclaredImage ReadTga(ByteSource& bytes) {
    Extents extents(ImageFormat::Tga);
    Reader reader(bytes);
    const auto width = reader.U16(12, kLittle);
    const auto height = reader.U16(14, kLittle);
    const auto depth = reader.U8(16);
    if (!IsTgaHeader(reader) || !width || !height || !depth) return extents.Unsized();
    extents.Add(*width, *height, *depth);
    return extents.Sized();
}

// A JPEG XR codestream at at: its signature, then flags (the short header's bit in the third
// byte) and the width and height less one, 16 bits each in a short header, else 32.
bool AddJpegXrCodestream(Reader& reader, uint64_t at, Extents& extents) {
    const auto flags = reader.U8(at + 10);
    if (!reader.Matches(at, "WMPHOTO\0", 8) || !flags) return false;
    const bool shortHeader = *flags & 0x80;
    const auto width = shortHeader ? reader.U16(at + 12, kBig) : reader.U32(at + 12, kBig);
    const auto height = shortHeader ? reader.U16(at + 14, kBig) : reader.U32(at + 16, kBig);
    if (!width || !height || *width == UINT32_MAX || *height == UINT32_MAX) return false;
    extents.Add(uint64_t(*width) + 1, uint64_t(*height) + 1, 128);
    return true;
}

DeclaredImage ReadJpegXr(ByteSource& bytes) {
    Extents extents(ImageFormat::JpegXr);
    Reader reader(bytes);
    const auto ifd = reader.U32(4, kLittle);
    const auto entries = ifd ? reader.U16(*ifd, kLittle) : std::nullopt;
    if (!entries) return extents.Unsized();
    std::optional<uint64_t> width, height, image, alpha;
    for (uint32_t i = 0; i < *entries; ++i) {
        const uint64_t entry = *ifd + 2 + uint64_t(i) * 12;
        const auto tag = reader.U16(entry, kLittle);
        if (!tag) return extents.Unsized();
        std::optional<uint64_t>* field = nullptr;
        switch (*tag) {
            case 0xBC80:
                field = &width;
                break;
            case 0xBC81:
                field = &height;
                break;
            case 0xBCC0:
                field = &image;
                break;
            case 0xBCC2:
                field = &alpha;
                break;
        }
        if (!field || *field) continue;
        *field = TiffInteger(reader, entry, kLittle, true);
        if (!*field) return extents.Unsized();
    }
    if (!width || !height || !image) return extents.Unsized();
    extents.Add(*width, *height, 128);
    if (!AddJpegXrCodestream(reader, *image, extents)) return extents.Unsized();
    if (alpha && !AddJpegXrCodestream(reader, *alpha, extents)) return extents.Unsized();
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
    if (reader.Matches(0, "RIFF", 4) && reader.Matches(8, "WEBP", 4)) return ReadWebp(bytes);
    if (reader.Matches(4, "ftyp", 4)) {
        const ImageFormat family = HeifFamily(reader);
        if (family != ImageFormat::Unknown) return ReadHeif(bytes, family);
    }
    if (reader.Matches(0, "DDS ", 4)) return ReadDds(bytes);
    if (reader.Matches(0, "II\xBC\x01", 4) || reader.Matches(0, "II\xBC\0", 4))
        return ReadJpegXr(bytes);
    // TGA has no signature: it comes last, after every format that has one.
    if (HasTgaFooter(reader) || IsTgaHeader(reader)) return ReadTga(bytes);
    return {};
}

bool WithinDecodingBudget(const DeclaredImage& image) noexcept {
    return image.format != ImageFormat::Unknown && image.sized &&
           image.mostPixels <= kMaxSourcePixels && image.mostFrameBytes <= kMaxFrameBytes &&
           image.heldPixels <= kMaxSourcePixels && image.frames <= kMaxAnimationFrames &&
           image.extensionBlocks <= kMaxGifExtensionBlocks;
}

}  // namespace HalvotraWindows
