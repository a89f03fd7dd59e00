#pragma once
// Which colours the caption and its buttons are painted with, from the title bar's colour slots.
// No Windows header: a pure rule.
#include <array>
#include <cstddef>
#include <optional>

#include "platform/appsdk/Color.h"

namespace Microsoft::UI::Windowing {

enum ColorSlot : size_t {
    kBackground,
    kInactiveBackground,
    kForeground,
    kInactiveForeground,
    kButtonBackground,
    kButtonInactiveBackground,
    kButtonForeground,
    kButtonInactiveForeground,
    kButtonHoverBackground,
    kButtonHoverForeground,
    kButtonPressedBackground,
    kButtonPressedForeground,
    kColorSlotCount
};

using ColorSlots = std::array<std::optional<Windows::UI::Color>, kColorSlotCount>;

enum class CaptionButtonState { Normal, Hover, Pressed };

struct CaptionPaint {
    Windows::UI::Color background;
    Windows::UI::Color foreground;
};

// `top` laid over `under` by its alpha; the result is opaque.
Windows::UI::Color BlendOver(Windows::UI::Color top, Windows::UI::Color under) noexcept;

// The caption's own colours, or nothing when no background is set (the system's caption stays).
// The caption background is opaque whatever its alpha; a missing foreground gives `systemText`.
std::optional<CaptionPaint> CaptionColors(const ColorSlots& slots, bool active,
                                          Windows::UI::Color systemText) noexcept;

// A caption button's colours: each state falls back to the one below it (pressed to hover, hover
// to normal, inactive to active, button to caption), and button colours are blended over the
// caption by their alpha, so a transparent button background shows the caption through it.
CaptionPaint CaptionButtonColors(const ColorSlots& slots, bool active, CaptionButtonState state,
                                 const CaptionPaint& caption) noexcept;

}  // namespace Microsoft::UI::Windowing
