#pragma once
// Windows.UI.Color: alpha, red, green, blue. No Windows header, so pure colour rules can use it.
#include <cstdint>

namespace Windows::UI {

struct Color {
    uint8_t A = 0;
    uint8_t R = 0;
    uint8_t G = 0;
    uint8_t B = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace Windows::UI
