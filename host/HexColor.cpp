#include "host/HexColor.h"

namespace HalvotraWindows {

namespace {

bool IsCSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int HexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Windows::UI::Color ParseHexColor(std::string_view text, Windows::UI::Color fallback) noexcept {
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    const size_t length = text.size();
    if (length != 6 && length != 8) return fallback;

    size_t at = 0;
    while (at < length && IsCSpace(text[at])) ++at;
    bool negative = false;
    if (at < length && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    // "0x" counts as a prefix only when a digit follows; otherwise its "0" is the digit read.
    if (at + 2 < length && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
        HexDigit(text[at + 2]) >= 0) {
        at += 2;
    }
    // At most eight digits fit in the text, so the value cannot overflow 32 bits.
    uint32_t value = 0;
    bool anyDigit = false;
    for (; at < length && HexDigit(text[at]) >= 0; ++at) {
        value = (value << 4) | static_cast<uint32_t>(HexDigit(text[at]));
        anyDigit = true;
    }
    if (!anyDigit) return fallback;
    if (negative) value = 0u - value;

    const auto byte = [value](int shift) { return static_cast<uint8_t>((value >> shift) & 0xFF); };
    return Windows::UI::Color{length == 8 ? byte(24) : uint8_t{0xFF}, byte(16), byte(8), byte(0)};
}

}  // namespace HalvotraWindows
