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

inline size_t Index(char c) {
    return static_cast<unsigned char>(c);
}
inline size_t Index(wchar_t c) {
    auto u = static_cast<size_t>(static_cast<uint16_t>(c));
    return u < 256 ? u : 256;
}

template <typename Char>
void EncodeInto(const uint8_t* data, size_t size, Char* out) {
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
