// The hex colour parser on hostile text: six hex digits after '#' give those bytes, opaque.
#include "fuzz/FuzzText.h"
#include "host/HexColor.h"

using namespace HalvotraWindows;
using namespace HalvotraWindows::Fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Windows::UI::Color fallback{1, 2, 3, 4};
    ParseHexColor(AsBytes(data, size), fallback);
    // Three bytes as "#rrggbb" read back exactly.
    if (size >= 3) {
        char text[8];
        __builtin_snprintf(text, sizeof text, "#%02x%02X%02x", data[0], data[1], data[2]);
        const Windows::UI::Color color = ParseHexColor(text, fallback);
        HALVOTRA_FUZZ_CHECK(color.A == 0xFF && color.R == data[0] && color.G == data[1] &&
                            color.B == data[2]);
    }
    return 0;
}
