// Which colours the caption and its buttons take from the title bar's slots.
#include "platform/appsdk/CaptionColors.h"

#include <gtest/gtest.h>

using namespace Microsoft::UI::Windowing;
using Windows::UI::Color;

namespace {

constexpr Color kSystemText{0xFF, 1, 1, 1};

Color Opaque(uint8_t r, uint8_t g, uint8_t b) {
    return Color{0xFF, r, g, b};
}

}  // namespace

TEST(CaptionColors, BlendOverMixesByAlpha) {
    const Color under = Opaque(0, 0, 255);
    EXPECT_EQ(BlendOver(Color{0xFF, 10, 20, 30}, under), Opaque(10, 20, 30));
    EXPECT_EQ(BlendOver(Color{0x00, 10, 20, 30}, under), under);
    EXPECT_EQ(BlendOver(Color{0x80, 255, 0, 0}, under), Opaque(128, 0, 127));
}

TEST(CaptionColors, NoBackgroundLeavesTheSystemCaption) {
    ColorSlots slots;
    slots[kForeground] = Opaque(9, 9, 9);
    EXPECT_FALSE(CaptionColors(slots, true, kSystemText).has_value());
}

TEST(CaptionColors, CaptionFallsBackFromInactiveToActiveAndIgnoresBackgroundAlpha) {
    ColorSlots slots;
    slots[kBackground] = Color{0x10, 50, 60, 70};
    auto active = CaptionColors(slots, true, kSystemText);
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(active->background, Opaque(50, 60, 70));
    EXPECT_EQ(active->foreground, kSystemText);
    slots[kInactiveBackground] = Opaque(1, 2, 3);
    slots[kForeground] = Opaque(200, 200, 200);
    auto inactive = CaptionColors(slots, false, kSystemText);
    EXPECT_EQ(inactive->background, Opaque(1, 2, 3));
    EXPECT_EQ(inactive->foreground, Opaque(200, 200, 200));
}

TEST(CaptionColors, ButtonStatesFallBackInOrder) {
    const CaptionPaint caption{Opaque(0, 0, 100), Opaque(255, 255, 255)};
    const Color normal = Opaque(10, 0, 0), inactive = Opaque(20, 0, 0), hover = Opaque(30, 0, 0),
                pressed = Opaque(40, 0, 0);
    const struct {
        const char* what;
        bool setNormal, setInactive, setHover, setPressed;
        bool active;
        CaptionButtonState state;
        Color expected;
    } cases[] = {
        {"nothing set: the caption", false, false, false, false, true, CaptionButtonState::Normal,
         Opaque(0, 0, 100)},
        {"normal", true, true, true, true, true, CaptionButtonState::Normal, normal},
        {"inactive", true, true, true, true, false, CaptionButtonState::Normal, inactive},
        {"inactive unset: normal", true, false, true, true, false, CaptionButtonState::Normal,
         normal},
        {"hover", true, true, true, true, true, CaptionButtonState::Hover, hover},
        {"hover unset: normal", true, true, false, true, true, CaptionButtonState::Hover, normal},
        {"pressed", true, true, true, true, true, CaptionButtonState::Pressed, pressed},
        {"pressed unset: hover", true, true, true, false, true, CaptionButtonState::Pressed, hover},
        {"pressed and hover unset: normal", true, true, false, false, true,
         CaptionButtonState::Pressed, normal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ColorSlots slots;
        slots[kBackground] = caption.background;
        if (c.setNormal) slots[kButtonBackground] = normal;
        if (c.setInactive) slots[kButtonInactiveBackground] = inactive;
        if (c.setHover) slots[kButtonHoverBackground] = hover;
        if (c.setPressed) slots[kButtonPressedBackground] = pressed;
        EXPECT_EQ(CaptionButtonColors(slots, c.active, c.state, caption).background, c.expected);
    }
}

TEST(CaptionColors, ButtonColoursBlendOverTheCaption) {
    const CaptionPaint caption{Opaque(0, 0, 255), Opaque(255, 255, 255)};
    ColorSlots slots;
    slots[kButtonBackground] = Color{0x00, 255, 0, 0};  // transparent: the caption shows
    slots[kButtonForeground] = Color{0x80, 0, 255, 0};  // half green over the button
    const CaptionPaint paint =
        CaptionButtonColors(slots, true, CaptionButtonState::Normal, caption);
    EXPECT_EQ(paint.background, Opaque(0, 0, 255));
    EXPECT_EQ(paint.foreground, Opaque(0, 128, 127));
}
