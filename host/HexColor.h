#pragma once
// Colour texts from JavaScript ("#RRGGBB", "AARRGGBB", ...). No Windows header: the rule is pure.
#include <cstdint>
#include <string_view>

namespace HalvotraWindows {

// Four bytes, alpha first, as a Windows.UI.Color holds them.
struct ArgbColor {
    uint8_t A = 0;
    uint8_t R = 0;
    uint8_t G = 0;
    uint8_t B = 0;
    friend bool operator==(const ArgbColor&, const ArgbColor&) = default;
};

// After one optional leading "#", a text of 6 characters reads as RRGGBB (opaque) and one of 8 as
// AARRGGBB. The characters are read the way the C runtime reads an unsigned base-16 number:
// leading white space, a sign (minus negates modulo 2^32) and a "0x" prefix are accepted, and
// reading stops at the first character that is no hexadecimal digit. Any other length, or no digit
// at all, gives the fallback.
ArgbColor ParseHexColor(std::string_view text, ArgbColor fallback) noexcept;

}  // namespace HalvotraWindows
