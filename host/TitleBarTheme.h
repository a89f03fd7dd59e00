#pragma once
// The main window keeps the system title bar but paints it, and its caption buttons, in the
// application's colours: once at start-up with the defaults, then whenever JavaScript asks
// (RNWinChrome.setTitleBarTheme).
#include <string>

#include "platform/appsdk/AppWindow.h"
#include "platform/react/ModuleRegistrar.h"

namespace HalvotraWindows {

inline constexpr Windows::UI::Color kDefaultTitleBarBackground{0xFF, 0x0F, 0x10, 0x14};
inline constexpr Windows::UI::Color kDefaultTitleBarForeground{0xFF, 0xEC, 0xE5, 0xDD};
inline constexpr Windows::UI::Color kDefaultTitleBarInactiveForeground{0xFF, 0x8A, 0x88, 0x85};
inline constexpr Windows::UI::Color kDefaultTitleBarHoverBackground{0xFF, 0x26, 0x27, 0x2C};
inline constexpr Windows::UI::Color kDefaultTitleBarPressedBackground{0xFF, 0x33, 0x34, 0x3A};

// Applies the five colours to the main window's title bar and caption buttons, on the main thread.
// Does nothing without a main window; any platform failure ends it silently.
void ApplyTitleBarTheme(Windows::UI::Color bg, Windows::UI::Color fg, Windows::UI::Color inactiveFg,
                        Windows::UI::Color hoverBg, Windows::UI::Color pressedBg) noexcept;

class RNWinChrome {
public:
    static void RegisterMembers(Microsoft::ReactNative::ModuleRegistrar<RNWinChrome>& r);

    void Initialize(const Microsoft::ReactNative::ReactContext& context);
    // theme: an object with the optional colour texts "bg", "fg", "inactiveFg", "hoverBg" and
    // "pressedBg"; anything missing or unreadable takes its default. Applied on the main thread.
    void setTitleBarTheme(Microsoft::ReactNative::JSValue theme) noexcept;

private:
    Microsoft::ReactNative::ReactContext m_context;
};

}  // namespace HalvotraWindows
