#include "common/Base64.h"

#include <tmmintrin.h>

#include <array>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <type_traits>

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
// word (128 KB). A pair with a character outside the alphabet has bit 12 set instead. Built at
// start-up rather than at compile time: 65,536 entries are past what some compilers evaluate.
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
const PairDecodeTable kPairDecode;

inline uint32_t Pair(const char* s) {
    uint16_t pair;
    std::memcpy(&pair, s, 2);  // little-endian: the first character in the low byte
    return pair;
}

inline size_t Index(char c) {
    return static_cast<unsigned char>(c);
}
inline size_t Index(wchar_t c) {
    // Through the unsigned type of wchar_t's own width: a wider unit never wraps into the alphabet.
    auto u = static_cast<size_t>(static_cast<std::make_unsigned_t<wchar_t>>(c));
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

// SSSE3 paths, chosen at run time so that the rest of the program keeps the baseline x86-64 ISA.
std::atomic<bool> gSimdEnabled{true};

bool CpuHasSsse3() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}

bool UseSimd() {
    return gSimdEnabled.load(std::memory_order_relaxed) && CpuHasSsse3();
}

// Twelve bytes (of the 16 loaded) to the 16 characters they encode, as ASCII bytes.
__attribute__((target("ssse3"))) inline __m128i EncodeTwelve(__m128i in) {
    // Each dword gets [b1 b0 b2 b1]: the low word holds b0:b1, the high word b1:b2.
    in = _mm_shuffle_epi8(in, _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1));
    // First and third six-bit values to the bottom of their words...
    __m128i a = _mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00));
    a = _mm_mulhi_epu16(a, _mm_set1_epi32(0x04000040));
    // ...second and fourth to the second byte of their words.
    __m128i b = _mm_and_si128(in, _mm_set1_epi32(0x003f03f0));
    b = _mm_mullo_epi16(b, _mm_set1_epi32(0x01000010));
    __m128i values = _mm_or_si128(a, b);  // one six-bit value per byte, in text order

    // Map to ASCII by adding a per-range offset. Range key: 0 for 26..51, 1..10 for digits,
    // 11 for '+', 12 for '/', 13 for 0..25.
    __m128i key = _mm_subs_epu8(values, _mm_set1_epi8(51));
    __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
    key = _mm_or_si128(key, _mm_and_si128(upper, _mm_set1_epi8(13)));
    const __m128i offsets =
        _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                      '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    return _mm_add_epi8(values, _mm_shuffle_epi8(offsets, key));
}

// Encodes whole groups of twelve bytes while 16 bytes can be loaded; returns the bytes consumed.
__attribute__((target("ssse3"))) size_t EncodeSsse3(const uint8_t* data, size_t size, char* out) {
    size_t i = 0;
    for (; i + 28 <= size; i += 24, out += 32) {
        __m128i c0 = EncodeTwelve(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
        __m128i c1 = EncodeTwelve(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 12)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), c0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), c1);
    }
    for (; i + 16 <= size; i += 12, out += 16) {
        __m128i chars = EncodeTwelve(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chars);
    }
    return i;
}

__attribute__((target("ssse3"))) inline __m128i Load16Chars(const char* s) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
}

// The wide vector paths store and load UTF-16 units; where wchar_t is wider (a native build on
// Linux) the scalar paths serve.
#if WCHAR_MAX == 0xFFFF
#define HALVOTRA_BASE64_WIDE_SIMD 1
__attribute__((target("ssse3"))) size_t EncodeSsse3(const uint8_t* data, size_t size,
                                                    wchar_t* out) {
    size_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= size; i += 12, out += 16) {
        __m128i chars = EncodeTwelve(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(chars, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(chars, zero));
    }
    return i;
}

// UTF-16 units narrowed with unsigned saturation: 0x100..0x7FFF become 0xFF and 0x8000..0xFFFF
// (negative as signed words) become 0x00; neither is in the alphabet, so both are refused.
__attribute__((target("ssse3"))) inline __m128i Load16Chars(const wchar_t* s) {
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));
    return _mm_packus_epi16(lo, hi);
}
#endif

// Sixteen characters to their six-bit values, one per byte. Bytes of `bad` are non-zero where the
// character is outside the alphabet. Both come from lookups by nibble: the high nibble picks a
// class (bit) and the low nibble table has that bit set where the character is not in the class.
//   high 2: only low B '+' and F '/'      high 3: low 0..9 (digits)
//   high 4 and 6: low 1..F (A-O, a-o)     high 5 and 7: low 0..A (P-Z, p-z)
//   high 0, 1 and 8..F: nothing (bit 0, set for every low nibble)
__attribute__((target("ssse3"))) inline __m128i Classify(__m128i c, __m128i& bad) {
    const __m128i classOfHigh = _mm_setr_epi8(0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x08, 0x10, 0x01,
                                              0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01);
    const __m128i notInClassOfLow =
        _mm_setr_epi8(0x01 | 0x02 | 0x08, 0x01 | 0x02, 0x01 | 0x02, 0x01 | 0x02, 0x01 | 0x02,
                      0x01 | 0x02, 0x01 | 0x02, 0x01 | 0x02, 0x01 | 0x02, 0x01 | 0x02,
                      0x01 | 0x02 | 0x04, 0x01 | 0x04 | 0x10, 0x01 | 0x02 | 0x04 | 0x10,
                      0x01 | 0x02 | 0x04 | 0x10, 0x01 | 0x02 | 0x04 | 0x10, 0x01 | 0x04 | 0x10);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    __m128i high = _mm_and_si128(_mm_srli_epi32(c, 4), nibble);
    __m128i low = _mm_and_si128(c, nibble);
    bad =
        _mm_and_si128(_mm_shuffle_epi8(classOfHigh, high), _mm_shuffle_epi8(notInClassOfLow, low));
    // The offset to the value follows the high nibble, except that '/' (high 2, like '+') takes
    // slot 1.
    const __m128i offsetOf = _mm_setr_epi8(0, 63 - '/', 62 - '+', 52 - '0', static_cast<char>(-'A'),
                                           static_cast<char>(-'A'), static_cast<char>(26 - 'a'),
                                           static_cast<char>(26 - 'a'), 0, 0, 0, 0, 0, 0, 0, 0);
    __m128i slot = _mm_add_epi8(high, _mm_cmpeq_epi8(c, _mm_set1_epi8('/')));
    return _mm_add_epi8(c, _mm_shuffle_epi8(offsetOf, slot));
}

// Sixteen six-bit values (four quads) to their twelve bytes, in the low twelve bytes.
__attribute__((target("ssse3"))) inline __m128i PackQuads(__m128i values) {
    // [v0 v1 v2 v3] -> words v0<<6|v1 and v2<<6|v3 -> dword v0<<18|v1<<12|v2<<6|v3.
    __m128i words = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    __m128i dwords = _mm_madd_epi16(words, _mm_set1_epi32(0x00011000));
    return _mm_shuffle_epi8(dwords,
                            _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
}

// Decodes `blocks` blocks of 16 characters (no padding among them) into 12 * blocks bytes at
// `out`, writing nothing past them. Returns false when any character is outside the alphabet.
template <typename Char>
__attribute__((target("ssse3"))) bool DecodeSsse3(const Char* s, size_t blocks, uint8_t* out) {
    if (blocks == 0) return true;
    __m128i anyBad = _mm_setzero_si128();
    // Every block but the last stores 16 bytes; the next block overwrites the extra four.
    for (size_t b = 0; b + 1 < blocks; ++b, s += 16, out += 12) {
        __m128i bad;
        __m128i values = Classify(Load16Chars(s), bad);
        anyBad = _mm_or_si128(anyBad, bad);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), PackQuads(values));
    }
    __m128i bad;
    __m128i bytes = PackQuads(Classify(Load16Chars(s), bad));
    anyBad = _mm_or_si128(anyBad, bad);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
    std::memcpy(out + 8, &last, 4);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(anyBad, _mm_setzero_si128())) == 0xFFFF;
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
    if (UseSimd()) {
        i = EncodeSsse3(data, size, out);
        out += i / 3 * 4;
    }
    for (; i + 14 <= size; i += 12, out += 16) {
        EncodeSix(data + i, out);
        EncodeSix(data + i + 6, out + 8);
    }
    for (; i + 8 <= size; i += 6, out += 8) EncodeSix(data + i, out);
    EncodeTail(data + i, size - i, out);
}

void EncodeInto(const uint8_t* data, size_t size, wchar_t* out) {
    size_t i = 0;
#ifdef HALVOTRA_BASE64_WIDE_SIMD
    if (UseSimd()) i = EncodeSsse3(data, size, out);
#endif
    EncodeTail(data + i, size - i, out + i / 3 * 4);
}

// The number of bytes a text of `n` characters decodes to, from its length and padding alone;
// false when the length is not a multiple of four.
template <typename Char>
bool DecodedSize(const Char* s, size_t n, size_t& size) {
    if (n % 4 != 0) return false;
    if (n == 0) {
        size = 0;
        return true;
    }
    const Char* last = s + n - 4;
    const size_t padding = last[3] == Char('=') ? (last[2] == Char('=') ? 2 : 1) : 0;
    size = n / 4 * 3 - padding;
    return true;
}

// Decodes `n` characters (a non-zero multiple of four) into the DecodedSize bytes at `out`.
// `out` may be the text's own storage: every step reads its characters before it writes, and
// writes only below the next characters to be read (three bytes out for four characters in).
template <typename Char>
bool DecodeRaw(const Char* s, size_t n, uint8_t* out, size_t size) {
    const Char* last = s + n - 4;
    const size_t padding = n / 4 * 3 - size;
    uint8_t* o = out;

    uint32_t invalid = 0;
    // Blocks of 16 characters, all before the last quad (the only one that may hold padding).
#ifndef HALVOTRA_BASE64_WIDE_SIMD
    if constexpr (sizeof(Char) == 1)
#endif
        if (UseSimd()) {
            size_t blocks = static_cast<size_t>(last - s) / 16;
            if (!DecodeSsse3(s, blocks, o)) invalid |= kInvalid;
            s += blocks * 16;
            o += blocks * 12;
        }
    // Two quads to six bytes per step, written as one 8-byte store whose last two bytes the next
    // step overwrites; so it runs while at least eight bytes of output remain.
    if constexpr (sizeof(Char) == 1) {
        uint8_t* const fastEnd = out + (size >= 8 ? size - 8 : 0);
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
    if ((invalid & kInvalid) != 0 || leftover != 0) return false;
    o[0] = static_cast<uint8_t>(w >> 16);
    if (padding < 2) o[1] = static_cast<uint8_t>(w >> 8);
    if (padding < 1) o[2] = static_cast<uint8_t>(w);
    return true;
}

template <typename Char>
bool DecodeInto(std::basic_string_view<Char> text, std::vector<uint8_t>& out) {
    out.clear();
    size_t size = 0;
    if (!DecodedSize(text.data(), text.size(), size)) return false;
    if (text.empty()) return true;
    out.resize(size);
    if (!DecodeRaw(text.data(), text.size(), out.data(), size)) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace

void SetBase64SimdEnabledForTesting(bool enabled) {
    gSimdEnabled.store(enabled, std::memory_order_relaxed);
}

bool Base64SimdAvailable() {
    return CpuHasSsse3();
}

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

bool Base64DecodeInPlace(std::string& text) {
    size_t size = 0;
    bool decoded = DecodedSize(text.data(), text.size(), size);
    if (decoded && !text.empty()) {
        decoded =
            DecodeRaw(text.data(), text.size(), reinterpret_cast<uint8_t*>(text.data()), size);
    }
    if (decoded) {
        text.resize(size);
    } else {
        text.clear();
    }
    return decoded;
}

}  // namespace HalvotraWindows
