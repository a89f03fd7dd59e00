#include "codecs/VideoFrameTags.h"

#include <algorithm>
#include <array>
#include <vector>

namespace HalvotraWindows {

namespace {

constexpr uint32_t FourCc(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}

uint32_t Big32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint16_t Big16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t Little32(const uint8_t* p) {
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[1]) << 8 | p[0];
}

uint32_t UpperCase(uint32_t fourCc) {
    uint32_t out = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        uint32_t c = (fourCc >> shift) & 0xFF;
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        out |= c << shift;
    }
    return out;
}

// Reads through the caller's function, giving up for good after a fixed number of reads: a file
// made of millions of empty boxes must not keep the walk going.
class Source {
public:
    Source(const ReadAt& read, uint64_t size) : m_read(read), m_size(size) {}
    uint64_t Size() const noexcept { return m_size; }
    bool Read(uint64_t at, uint8_t* out, size_t count) {
        if (m_reads >= kMaxReads || at > m_size || count > m_size - at) return false;
        ++m_reads;
        // An empty box gives an empty buffer, whose pointer may be null: no reader is asked for
        // nothing.
        return count == 0 || m_read(at, out, count) == count;
    }

private:
    static constexpr int kMaxReads = 4096;
    const ReadAt& m_read;
    uint64_t m_size;
    int m_reads = 0;
};

// ---- MPEG-4 and QuickTime: nested boxes of a 32-bit size (or 1 and a 64-bit size after the
// type, or 0 for "to the end") and a four-character type.

struct Box {
    uint32_t type = 0;
    uint64_t body = 0;  // first byte after the header
    uint64_t end = 0;   // first byte after the box
};

std::optional<Box> BoxAt(Source& source, uint64_t at, uint64_t limit) {
    uint8_t header[16];
    if (limit < at || limit - at < 8 || !source.Read(at, header, 8)) return std::nullopt;
    uint64_t size = Big32(header);
    Box box{Big32(header + 4), at + 8, 0};
    if (size == 1) {
        if (limit - at < 16 || !source.Read(at + 8, header + 8, 8)) return std::nullopt;
        size = static_cast<uint64_t>(Big32(header + 8)) << 32 | Big32(header + 12);
        box.body = at + 16;
    } else if (size == 0) {
        size = limit - at;
    }
    if (size < box.body - at || size > limit - at) return std::nullopt;
    box.end = at + size;
    return box;
}

std::optional<Box> FindChild(Source& source, uint64_t from, uint64_t to, uint32_t type) {
    for (uint64_t at = from; at < to;) {
        const std::optional<Box> box = BoxAt(source, at, to);
        if (!box) return std::nullopt;
        if (box->type == type) return box;
        at = box->end;
    }
    return std::nullopt;
}

std::optional<Box> FindPath(Source& source, Box box, std::initializer_list<uint32_t> path) {
    for (const uint32_t type : path) {
        const std::optional<Box> child = FindChild(source, box.body, box.end, type);
        if (!child) return std::nullopt;
        box = *child;
    }
    return box;
}

// The turn of the track header's matrix {a b; c d} (16.16 fixed point), which maps a stored
// point (x, y) to (a x + c y, b x + d y) on a screen whose y runs down. Only the four exact
// quarter turns count; mirrored or skewed matrices are left alone.
int RotationOfMatrix(int32_t a, int32_t b, int32_t c, int32_t d) {
    const auto sign = [](int32_t v) { return (v > 0) - (v < 0); };
    const int sa = sign(a), sb = sign(b), sc = sign(c), sd = sign(d);
    if (sb == 0 && sc == 0 && sa == -1 && sd == -1) return 180;
    if (sa == 0 && sd == 0 && sb == 1 && sc == -1) return 90;  // the x axis turns to point down
    if (sa == 0 && sd == 0 && sb == -1 && sc == 1) return 270;
    return 0;
}

std::optional<YuvMatrix> MatrixOfCoefficients(int code) {
    // The codes of ITU-T H.273, shared by MPEG-4 colour boxes and H.264.
    switch (code) {
        case 1:
            return YuvMatrix::Bt709;
        case 5:
        case 6:
            return YuvMatrix::Bt601;
        default:
            return std::nullopt;
    }
}

// ---- H.264 sequence parameters, far enough to reach the video signal description.

class BitReader {
public:
    explicit BitReader(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    bool Failed() const noexcept { return m_failed; }
    uint32_t Bits(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = value << 1 | Bit();
        return value;
    }
    uint32_t Bit() {
        if (m_at >= m_bytes.size() * 8) {
            m_failed = true;
            return 0;
        }
        const uint32_t bit = m_bytes[m_at / 8] >> (7 - m_at % 8) & 1;
        ++m_at;
        return bit;
    }
    uint32_t Unsigned() {  // Exp-Golomb
        int zeros = 0;
        while (!m_failed && Bit() == 0) {
            if (++zeros > 31) m_failed = true;
        }
        if (m_failed) return 0;
        return static_cast<uint32_t>((uint64_t(1) << zeros) - 1 + Bits(zeros));
    }
    int32_t Signed() {
        const uint32_t code = Unsigned();
        const auto magnitude = static_cast<int32_t>((code + uint64_t(1)) / 2);
        return code & 1 ? magnitude : -magnitude;
    }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_at = 0;
    bool m_failed = false;
};

struct SignalType {
    std::optional<YuvMatrix> matrix;
    std::optional<YuvRange> range;
};

// A sequence parameter set NAL unit (header byte first).
SignalType ReadSequenceParameters(const uint8_t* nal, size_t size) {
    // The payload without its emulation prevention bytes (0x03 after two zero bytes).
    std::vector<uint8_t> payload;
    payload.reserve(size);
    int zeros = 0;
    for (size_t i = 1; i < size; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        payload.push_back(nal[i]);
    }
    BitReader bits(std::move(payload));
    const uint32_t profile = bits.Bits(8);
    bits.Bits(16);    // constraint flags, level
    bits.Unsigned();  // parameter set id
    static constexpr std::array<uint32_t, 13> kHighProfiles = {100, 110, 122, 244, 44,  83, 86,
                                                               118, 128, 138, 139, 134, 135};
    if (std::find(kHighProfiles.begin(), kHighProfiles.end(), profile) != kHighProfiles.end()) {
        const uint32_t chromaFormat = bits.Unsigned();
        if (chromaFormat == 3) bits.Bit();  // separate colour planes
        bits.Unsigned();                    // luma bit depth
        bits.Unsigned();                    // chroma bit depth
        bits.Bit();                         // lossless bypass
        if (bits.Bit()) {                   // scaling matrices follow
            const int lists = chromaFormat == 3 ? 12 : 8;
            for (int list = 0; list < lists && !bits.Failed(); ++list) {
                if (!bits.Bit()) continue;
                const int entries = list < 6 ? 16 : 64;
                int last = 8, next = 8;
                for (int j = 0; j < entries && !bits.Failed(); ++j) {
                    if (next != 0) next = ((last + bits.Signed()) % 256 + 256) % 256;
                    if (next != 0) last = next;
                }
            }
        }
    }
    bits.Unsigned();  // frame number bits
    const uint32_t orderType = bits.Unsigned();
    if (orderType == 0) {
        bits.Unsigned();
    } else if (orderType == 1) {
        bits.Bit();
        bits.Signed();
        bits.Signed();
        const uint32_t cycle = bits.Unsigned();
        for (uint32_t i = 0; i < cycle && i < 256 && !bits.Failed(); ++i) bits.Signed();
    }
    bits.Unsigned();              // reference frames
    bits.Bit();                   // gaps allowed
    bits.Unsigned();              // width in macroblocks
    bits.Unsigned();              // height in map units
    if (!bits.Bit()) bits.Bit();  // frames only, else adaptive frame/field
    bits.Bit();                   // direct 8x8 inference
    if (bits.Bit()) {             // cropping
        for (int i = 0; i < 4; ++i) bits.Unsigned();
    }
    SignalType signal;
    if (!bits.Bit() || bits.Failed()) return signal;       // no usability information
    if (bits.Bit() && bits.Bits(8) == 255) bits.Bits(32);  // sample aspect ratio
    if (bits.Bit()) bits.Bit();                            // overscan
    if (!bits.Bit()) return signal;                        // no signal type
    bits.Bits(3);                                          // video format
    const bool full = bits.Bit();
    const bool described = bits.Bit();
    bits.Bits(16);  // primaries, transfer
    const uint32_t coefficients = bits.Bits(8);
    if (bits.Failed()) return signal;
    signal.range = full ? YuvRange::Full : YuvRange::Studio;
    if (described) signal.matrix = MatrixOfCoefficients(static_cast<int>(coefficients));
    return signal;
}

// The avcC box's body: version, profile, compatibility, level, NAL length size, then the
// sequence parameter sets, each after a 16-bit length.
SignalType ReadAvcConfiguration(const std::vector<uint8_t>& body) {
    if (body.size() < 8 || body[0] != 1 || (body[5] & 0x1F) == 0) return {};
    const size_t length = Big16(body.data() + 6);
    if (length < 2 || length > body.size() - 8 || (body[8] & 0x1F) != 7) return {};
    return ReadSequenceParameters(body.data() + 8, length);
}

void ReadVideoTrack(Source& source, const Box& track, VideoFrameTags& tags) {
    if (const std::optional<Box> header =
            FindChild(source, track.body, track.end, FourCc("tkhd"))) {
        uint8_t bytes[88] = {};
        const uint64_t size = std::min<uint64_t>(header->end - header->body, sizeof bytes);
        if (source.Read(header->body, bytes, static_cast<size_t>(size)) && size >= 1) {
            const size_t matrix = bytes[0] == 1 ? 52 : 40;
            if (size >= matrix + 16) {
                const auto at = [&](size_t i) {
                    return static_cast<int32_t>(Big32(bytes + matrix + 4 * i));
                };
                tags.rotation = RotationOfMatrix(at(0), at(1), at(3), at(4));
            }
        }
    }
    const std::optional<Box> descriptions =
        FindPath(source, track, {FourCc("mdia"), FourCc("minf"), FourCc("stbl"), FourCc("stsd")});
    if (!descriptions) return;
    // A full box (version, flags), the entry count, then the first entry: the 8 bytes of its
    // box header, 8 of the general sample entry and 70 of the visual one before its own boxes.
    const std::optional<Box> entry = BoxAt(source, descriptions->body + 8, descriptions->end);
    if (!entry || entry->end - entry->body < 78) return;
    const bool jpeg = entry->type == FourCc("jpeg") || entry->type == FourCc("mjpa") ||
                      entry->type == FourCc("mjpb");
    if (jpeg) {
        tags.matrix = YuvMatrix::Bt601;
        tags.range = YuvRange::Full;
    }
    SignalType colourBox, sequence;
    for (uint64_t at = entry->body + 78; at < entry->end;) {
        const std::optional<Box> box = BoxAt(source, at, entry->end);
        if (!box) break;
        at = box->end;
        const uint64_t size = box->end - box->body;
        if (box->type == FourCc("colr") && size >= 10) {
            uint8_t colr[11] = {};
            if (!source.Read(box->body, colr, static_cast<size_t>(std::min<uint64_t>(size, 11))))
                continue;
            const uint32_t kind = Big32(colr);
            if (kind != FourCc("nclx") && kind != FourCc("nclc")) continue;
            colourBox.matrix = MatrixOfCoefficients(Big16(colr + 8));
            if (kind == FourCc("nclc")) {
                colourBox.range = YuvRange::Studio;
            } else if (size >= 11) {
                colourBox.range = colr[10] & 0x80 ? YuvRange::Full : YuvRange::Studio;
            }
        } else if (box->type == FourCc("avcC") && size <= 65536) {
            std::vector<uint8_t> body(static_cast<size_t>(size));
            if (source.Read(box->body, body.data(), body.size()))
                sequence = ReadAvcConfiguration(body);
        }
    }
    // The container's colour box overrides the stream's own description.
    if (!tags.matrix) tags.matrix = sequence.matrix;
    if (!tags.range) tags.range = sequence.range;
    if (colourBox.matrix) tags.matrix = colourBox.matrix;
    if (colourBox.range) tags.range = colourBox.range;
}

void ReadMpeg4(Source& source, VideoFrameTags& tags) {
    const std::optional<Box> movie = FindChild(source, 0, source.Size(), FourCc("moov"));
    if (!movie) return;
    for (uint64_t at = movie->body; at < movie->end;) {
        const std::optional<Box> box = BoxAt(source, at, movie->end);
        if (!box) return;
        at = box->end;
        if (box->type != FourCc("trak")) continue;
        const std::optional<Box> handler = FindPath(source, *box, {FourCc("mdia"), FourCc("hdlr")});
        uint8_t bytes[12];
        if (!handler || handler->end - handler->body < 12 ||
            !source.Read(handler->body, bytes, sizeof bytes) || Big32(bytes + 8) != FourCc("vide"))
            continue;
        ReadVideoTrack(source, *box, tags);
        return;
    }
}

// ---- AVI: RIFF chunks of a four-character id and a 32-bit little-endian size, padded to even
// sizes; a LIST chunk starts with its list type.

struct Chunk {
    uint32_t id = 0;
    uint64_t body = 0;
    uint64_t size = 0;
};

std::optional<Chunk> ChunkAt(Source& source, uint64_t at, uint64_t limit) {
    uint8_t header[8];
    if (limit < at || limit - at < 8 || !source.Read(at, header, 8)) return std::nullopt;
    const Chunk chunk{Big32(header), at + 8, Little32(header + 4)};
    if (chunk.size > limit - chunk.body) return std::nullopt;
    return chunk;
}

uint64_t ChunkEnd(const Chunk& chunk) {
    return chunk.body + chunk.size + (chunk.size & 1);
}

// The first LIST of that type in [from, to).
std::optional<Chunk> FindList(Source& source, uint64_t from, uint64_t to, uint32_t type) {
    for (uint64_t at = from; at < to;) {
        const std::optional<Chunk> chunk = ChunkAt(source, at, to);
        if (!chunk) return std::nullopt;
        uint8_t listType[4];
        if (chunk->id == FourCc("LIST") && chunk->size >= 4 &&
            source.Read(chunk->body, listType, 4) && Big32(listType) == type)
            return chunk;
        at = ChunkEnd(*chunk);
    }
    return std::nullopt;
}

void ReadAvi(Source& source, VideoFrameTags& tags, uint64_t riffEnd) {
    const std::optional<Chunk> header = FindList(source, 12, riffEnd, FourCc("hdrl"));
    if (!header) return;
    const uint64_t headerEnd = header->body + header->size;
    for (uint64_t at = header->body + 4; at < headerEnd;) {
        const std::optional<Chunk> stream = FindList(source, at, headerEnd, FourCc("strl"));
        if (!stream) return;
        at = ChunkEnd(*stream);
        uint32_t kind = 0, compression = 0;
        const uint64_t streamEnd = stream->body + stream->size;
        for (uint64_t inner = stream->body + 4; inner < streamEnd;) {
            const std::optional<Chunk> chunk = ChunkAt(source, inner, streamEnd);
            if (!chunk) break;
            inner = ChunkEnd(*chunk);
            uint8_t bytes[20];
            if (chunk->id == FourCc("strh") && chunk->size >= 4 &&
                source.Read(chunk->body, bytes, 4))
                kind = Big32(bytes);
            // A BITMAPINFOHEADER: its compression code is the fifth 32-bit field.
            if (chunk->id == FourCc("strf") && chunk->size >= 20 &&
                source.Read(chunk->body, bytes, 20))
                compression = Big32(bytes + 16);
        }
        if (kind != FourCc("vids")) continue;
        // Motion JPEG frames are JPEG images: full-range samples of the BT.601 matrix.
        if (UpperCase(compression) == FourCc("MJPG")) {
            tags.matrix = YuvMatrix::Bt601;
            tags.range = YuvRange::Full;
        }
        return;
    }
}

}  // namespace

VideoFrameTags ReadVideoFrameTags(const ReadAt& read, uint64_t fileSize) {
    VideoFrameTags tags;
    Source source(read, fileSize);
    uint8_t start[12];
    if (!source.Read(0, start, sizeof start)) return tags;
    if (Big32(start) == FourCc("RIFF") && Big32(start + 8) == FourCc("AVI ")) {
        ReadAvi(source, tags, std::min<uint64_t>(fileSize, 8 + uint64_t(Little32(start + 4))));
    } else {
        ReadMpeg4(source, tags);
    }
    return tags;
}

FrameLook ChooseFrameLook(std::optional<YuvMatrix> reportedMatrix,
                          std::optional<YuvRange> reportedRange, int reportedRotation,
                          const VideoFrameTags& tags, PixelSize picture) {
    return {reportedMatrix.value_or(tags.matrix.value_or(UntaggedMatrix(picture))),
            reportedRange.value_or(tags.range.value_or(YuvRange::Studio)),
            reportedRotation != 0 ? reportedRotation : tags.rotation};
}

}  // namespace HalvotraWindows
