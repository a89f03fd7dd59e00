/*
 * Picks the colours for the caption and its buttons from optional slots, taking the first set slot
 * along a fallback chain. Button colours are then composited over the caption with BlendOver.
 * CaptionButtonColors takes the CaptionColors result as its base, so CaptionColors must run first.
 */
#include "platform/appsdk/CaptionColors.h"

#include <cstdint>

namespace Microsoft::UI::Windowing {

using Windows::UI::Color;

namespace {

// Rounded one-channel blend. For top 255, under 0 and alpha 128, the sum is 32640 + 0 + 127 =
// 32767, and 32767 / 255 gives 128; the + 127 rounds instead of truncating.
uint8_t Mix(uint8_t top, uint8_t under, uint8_t alpha) noexcept {
    return static_cast<uint8_t>((top * alpha + under * (255 - alpha) + 127) / 255);
}

// Only an empty optional falls through to b; a set colour wins even when it is fully transparent.
std::optional<Color> First(std::optional<Color> a, std::optional<Color> b) noexcept {
    return a ? a : b;
}

}  // namespace

Color BlendOver(Color top, Color under) noexcept {
    return Color{255, Mix(top.R, under.R, top.A), Mix(top.G, under.G, top.A),
                 Mix(top.B, under.B, top.A)};
}

std::optional<CaptionPaint> CaptionColors(const ColorSlots& slots, bool active,
                                          Color systemText) noexcept {
    auto background =
        active ? slots[kBackground] : First(slots[kInactiveBackground], slots[kBackground]);
    if (!background) return std::nullopt;
    // Forced opaque because every button colour is blended over this background.
    background->A = 255;
    const auto foreground =
        active ? slots[kForeground] : First(slots[kInactiveForeground], slots[kForeground]);
    return CaptionPaint{*background, BlendOver(foreground.value_or(systemText), *background)};
}

CaptionPaint CaptionButtonColors(const ColorSlots& slots, bool active, CaptionButtonState state,
                                 const CaptionPaint& caption) noexcept {
    std::optional<Color> background = slots[kButtonBackground];
    std::optional<Color> foreground = slots[kButtonForeground];
    if (!active) {
        background = First(slots[kButtonInactiveBackground], background);
        foreground = First(slots[kButtonInactiveForeground], foreground);
    }
    // Hover and Pressed both try the hover slots first, and Pressed then overrides them with the
    // pressed slots, so a pressed button with no pressed colour shows its hover colour.
    if (state != CaptionButtonState::Normal) {
        background = First(slots[kButtonHoverBackground], background);
        foreground = First(slots[kButtonHoverForeground], foreground);
    }
    if (state == CaptionButtonState::Pressed) {
        background = First(slots[kButtonPressedBackground], background);
        foreground = First(slots[kButtonPressedForeground], foreground);
    }
    // An unset button background becomes the caption background itself; a set one is mixed with
    // the caption by its own alpha.
    const Color under = BlendOver(background.value_or(caption.background), caption.background);
    return CaptionPaint{under, BlendOver(foreground.value_or(caption.foreground), under)};
}

}  // namespace Microsoft::UI::Windowing
