#pragma once
// Colour texts from JavaScript ("#RRGGBB", "AARRGGBB", ...). No Windows header: the rule is pure.
#include <string_view>

#include "platform/appsdk/Color.h"

namespace HalvotraWindows {

// After one optional leading "#", a text of 6 characters reads as RRGGBB (opaque) and one of 8 as
// AARRGGBB. The characters are read the way the C runtime reads an unsigned base-16 number:
// leading white space, a sign (minus negates modulo 2^32) and a "0x" prefix are accepted, and
// reading stops at the first character that is no hexadecimal digit. Any other length, or no digit
// at all, gives the fallback.
Windows::UI::Color ParseHexColor(std::string_view text, Windows::UI::Color fallback) noexcept;

}  // namespace HalvotraWindows
