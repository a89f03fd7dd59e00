#include "common/Base64.h"

#include <array>
#include <cstring>

namespace HalvotraWindows {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every 12-bit group maps to its two characters at once, so three input bytes cost two lookups.
struct PairTable {
    std::array<std::array<char, 2>, 4096> pairs{};
    constexpr PairTable() {
        for (size_t i = 0; i < 4096; ++i) {
            pairs[i][0] = kAlphabet[i >> 6];
            pairs[i][1] = kAlphabet[i & 63];
        }
    }
};
constexpr PairTable kPairs;

// One table per position in a quad, each value already shifted into place, so a quad decodes as
// four lookups OR-ed together. A character outside the alphabet sets a bit above the 24 data bits;
// the loop only accumulates it and checks once at the end. Index 256 stands for every UTF-16 unit
// above 0xFF.
constexpr uint32_t kInvalid = 0x01000000u;
constexpr size_t kTableSize = 257;

struct DecodeTables {
    std::array<std::array<uint32_t, kTableSize>, 4> at{};
    constexpr DecodeTables() {
        for (auto& table : at) {
            for (auto& v : table) v = kInvalid;
        }
        for (uint32_t v = 0; v < 64; ++v) {
            auto c = static_cast<unsigned char>(kAlphabet[v]);
            at[0][c] = v << 18;
            at[1][c] = v << 12;
            at[2][c] = v << 6;
            at[3][c] = v;
        }
    }
};
constexpr DecodeTables kDecode;

// Two characters at once: the 12 bits they carry, indexed by the pair as a little-endian 16-bit
// word (128 KB). A pair with a character outside the alphabet has bit 12 set instead.
constexpr uint32_t kPairInvalid = 1u << 12;
static_assert(kPairInvalid << 12 == 0x01000000u);
struct PairDecodeTable {
    std::array<uint16_t, 65536> at{};
    constexpr PairDecodeTable() {
        std::array<int, 256> value{};
        for (auto& v : value) v = -1;
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = i;
        for (uint32_t p = 0; p < 65536; ++p) {
            int first = value[p & 0xFF];
            int second = value[p >> 8];
            at[p] =
                first < 0 || second < 0 ? kPairInvalid : static_cast<uint16_t>(first << 6 | second);
        }
    }
};
constexpr PairDecodeTable kPairDecode;

inline uint32_t Pair(const char* s) {
    uint16_t pair;
    std::memcpy(&pair, s, 2);  // little-endian: the first character in the low byte
    return pair;
}

inline size_t Index(char c) {
    return static_cast<unsigned char>(c);
}
inline size_t Index(wchar_t c) {
    auto u = static_cast<size_t>(static_cast<uint16_t>(c));
    return u < 256 ? u : 256;
}

// Each 12-bit group as its two characters packed in a little-endian 16-bit word, first character
// in the low byte, so that four groups (six input bytes) make one 8-byte store.
struct PackedPairTable {
    std::array<uint16_t, 4096> pairs{};
    constexpr PackedPairTable() {
        for (size_t i = 0; i < 4096; ++i) {
            pairs[i] = static_cast<uint16_t>(static_cast<unsigned char>(kAlphabet[i >> 6]) |
                                             static_cast<unsigned char>(kAlphabet[i & 63]) << 8);
        }
    }
};
constexpr PackedPairTable kPacked;

inline uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// Six bytes to eight characters per step; reads two bytes past the six, so the caller stops
// while at least eight remain.
inline void EncodeSix(const uint8_t* in, char* out) {
    uint64_t v = LoadBigEndian64(in);
    uint64_t chars = uint64_t{kPacked.pairs[(v >> 52) & 0xFFF]} |
                     uint64_t{kPacked.pairs[(v >> 40) & 0xFFF]} << 16 |
                     uint64_t{kPacked.pairs[(v >> 28) & 0xFFF]} << 32 |
                     uint64_t{kPacked.pairs[(v >> 16) & 0xFFF]} << 48;
    std::memcpy(out, &chars, 8);
}

template <typename Char>
void EncodeTail(const uint8_t* data, size_t size, Char* out) {
    size_t i = 0;
    for (; i + 3 <= size; i += 3, out += 4) {
        uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        const auto& hi = kPairs.pairs[v >> 12];
        const auto& lo = kPairs.pairs[v & 0xFFF];
        out[0] = static_cast<Char>(hi[0]);
        out[1] = static_cast<Char>(hi[1]);
        out[2] = static_cast<Char>(lo[0]);
        out[3] = static_cast<Char>(lo[1]);
    }
    size_t rest = size - i;
    if (rest == 0) return;
    uint32_t v = uint32_t{data[i]} << 16;
    if (rest == 2) v |= uint32_t{data[i + 1]} << 8;
    out[0] = static_cast<Char>(kAlphabet[v >> 18]);
    out[1] = static_cast<Char>(kAlphabet[(v >> 12) & 63]);
    out[2] = static_cast<Char>(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out[3] = static_cast<Char>('=');
}

void EncodeInto(const uint8_t* data, size_t size, char* out) {
    size_t i = 0;
    for (; i + 14 <= size; i += 12, out += 16) {
        EncodeSix(data + i, out);
        EncodeSix(data + i + 6, out + 8);
    }
    for (; i + 8 <= size; i += 6, out += 8) EncodeSix(data + i, out);
    EncodeTail(data + i, size - i, out);
}

void EncodeInto(const uint8_t* data, size_t size, wchar_t* out) {
    EncodeTail(data, size, out);
}

template <typename Char>
bool DecodeInto(std::basic_string_view<Char> text, std::vector<uint8_t>& out) {
    out.clear();
    size_t n = text.size();
    if (n == 0) return true;
    if (n % 4 != 0) return false;

    const Char* s = text.data();
    const Char* last = s + n - 4;
    size_t padding = last[3] == Char('=') ? (last[2] == Char('=') ? 2 : 1) : 0;
    out.resize(n / 4 * 3 - padding);
    uint8_t* o = out.data();

    uint32_t invalid = 0;
    // Two quads to six bytes per step, written as one 8-byte store whose last two bytes the next
    // step overwrites; so it runs while at least eight bytes of output remain.
    if constexpr (sizeof(Char) == 1) {
        uint8_t* const fastEnd = out.data() + (out.size() >= 8 ? out.size() - 8 : 0);
        while (s + 8 <= last && o < fastEnd) {
            uint32_t t0 = kPairDecode.at[Pair(s)], t1 = kPairDecode.at[Pair(s + 2)];
            uint32_t t2 = kPairDecode.at[Pair(s + 4)], t3 = kPairDecode.at[Pair(s + 6)];
            invalid |= (t0 | t1 | t2 | t3) << 12;  // the pair flag lands on kInvalid
            uint64_t bits = uint64_t{t0} << 36 | uint64_t{t1} << 24 | uint64_t{t2} << 12 | t3;
            uint64_t bytes = __builtin_bswap64(bits << 16);
            std::memcpy(o, &bytes, 8);
            s += 8;
            o += 6;
        }
    }
    for (; s < last; s += 4, o += 3) {
        uint32_t w = kDecode.at[0][Index(s[0])] | kDecode.at[1][Index(s[1])] |
                     kDecode.at[2][Index(s[2])] | kDecode.at[3][Index(s[3])];
        invalid |= w;
        o[0] = static_cast<uint8_t>(w >> 16);
        o[1] = static_cast<uint8_t>(w >> 8);
        o[2] = static_cast<uint8_t>(w);
    }

    // The last quad: padding stands in for the missing characters and must leave zero bits over.
    uint32_t w = kDecode.at[0][Index(last[0])] | kDecode.at[1][Index(last[1])];
    if (padding < 2) w |= kDecode.at[2][Index(last[2])];
    if (padding < 1) w |= kDecode.at[3][Index(last[3])];
    invalid |= w;
    uint32_t leftover = padding == 2 ? (w & 0xFFFF) : padding == 1 ? (w & 0xFF) : 0;
    if ((invalid & kInvalid) != 0 || leftover != 0) {
        out.clear();
        return false;
    }
    o[0] = static_cast<uint8_t>(w >> 16);
    if (padding < 2) o[1] = static_cast<uint8_t>(w >> 8);
    if (padding < 1) o[2] = static_cast<uint8_t>(w);
    return true;
}

}  // namespace

std::string Base64Encode(const uint8_t* data, size_t size) {
    std::string out(Base64EncodedLength(size), '\0');
    EncodeInto(data, size, out.data());
    return out;
}

void Base64EncodeTo(const uint8_t* data, size_t size, char* out) {
    EncodeInto(data, size, out);
}

std::wstring Base64EncodeWide(const uint8_t* data, size_t size) {
    std::wstring out(Base64EncodedLength(size), L'\0');
    EncodeInto(data, size, out.data());
    return out;
}

bool Base64Decode(std::string_view text, std::vector<uint8_t>& out) {
    return DecodeInto(text, out);
}

bool Base64Decode(std::wstring_view text, std::vector<uint8_t>& out) {
    return DecodeInto(text, out);
}

}  // namespace HalvotraWindows
