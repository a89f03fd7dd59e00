#pragma once
// Where the two browsers go inside the main window's client area, in pixels. Bands come from
// JavaScript in device-independent pixels and are scaled by the window's DPI / 96. No Windows
// header: a pure rule.
#include <cstdint>

namespace HalvotraWindows {

struct PixelRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// dips × scale truncated toward zero; 0 when the product is not a number or does not fit in 32
// bits.
int32_t ScaleBand(double dips, double scale) noexcept;

// The call engine's bounds in video mode: the client rectangle less the bottom band, then less
// the top band. A band that is not positive, or not smaller than the height left at that point,
// is ignored rather than clamped.
PixelRect EngineVideoBounds(PixelRect client, double scale, double reservedTop,
                            double reservedBottom) noexcept;

// The meeting window's full placement relative to the main window's client origin: from the top
// band down to the bottom band, the client width across; width and height at least 1. A negative
// band moves its edge outwards.
struct MeetPlacement {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 1;
    int32_t height = 1;
    friend bool operator==(const MeetPlacement&, const MeetPlacement&) = default;
};
MeetPlacement MeetFullPlacement(PixelRect client, double scale, double reservedTop,
                                double reservedBottom) noexcept;

}  // namespace HalvotraWindows
