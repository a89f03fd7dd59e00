/*
 * Paints the main window's system title bar and caption buttons. RNWinChrome.setTitleBarTheme
 * reads up to five colour texts from JavaScript and queues them to the main thread. There each
 * text is parsed with its own default as fallback, and the colours are applied through the
 * window's AppWindow title bar. Only the texts cross threads; parsing and every platform call
 * happen on the main thread.
 */
#include "host/TitleBarTheme.h"

#include <array>
#include <utility>

#include "common/Trace.h"
#include "host/HexColor.h"
#include "common/MainWindow.h"
#include "platform/react/MainThread.h"

namespace HalvotraWindows {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::ModuleRegistrar;
using Microsoft::ReactNative::ReactContext;
using Microsoft::UI::Windowing::AppWindow;
using Microsoft::UI::Windowing::IconShowOptions;
using Windows::UI::Color;

namespace {

// Keys and defaults share indices, and their order must match ApplyTitleBarTheme's parameters: bg,
// fg, inactiveFg, hoverBg, pressedBg.
constexpr std::array<const char*, 5> kThemeKeys = {"bg", "fg", "inactiveFg", "hoverBg",
                                                   "pressedBg"};
constexpr std::array<Color, 5> kThemeDefaults = {
    kDefaultTitleBarBackground, kDefaultTitleBarForeground, kDefaultTitleBarInactiveForeground,
    kDefaultTitleBarHoverBackground, kDefaultTitleBarPressedBackground};

using ThemeTexts = std::array<std::string, 5>;

void ApplyTitleBarThemeOnUi(const ReactContext& context, const ThemeTexts& texts) noexcept {
    AssertMainThread(context);
    std::array<Color, 5> colors;
    for (size_t i = 0; i < colors.size(); ++i)
        colors[i] = ParseHexColor(texts[i], kThemeDefaults[i]);
    ApplyTitleBarTheme(colors[0], colors[1], colors[2], colors[3], colors[4]);
}

}  // namespace

void ApplyTitleBarTheme(Color bg, Color fg, Color inactiveFg, Color hoverBg,
                        Color pressedBg) noexcept {
    // Read on each call, so a call before the main window exists does nothing.
    const HWND window = MainWindowHandle;
    if (!window) return;
    try {
        Microsoft::UI::EnsureInteropImplLoaded();
        const Microsoft::UI::WindowId id = Microsoft::UI::GetWindowIdFromWindow(window);
        const std::shared_ptr<AppWindow> appWindow = AppWindow::GetFromWindowId(id);
        if (!appWindow) return;
        const auto titleBar = appWindow->TitleBar();
        if (!titleBar) return;
        try {
            titleBar->IconShowOptions(IconShowOptions::HideIconAndSystemMenu);
        } catch (...) {
            // The colours matter more than the icon: carry on without it.
            TraceCurrentException("title-bar icon options");
        }
        titleBar->BackgroundColor(bg);
        // The inactive background reuses bg, so the bar keeps its colour when the window loses
        // focus; only the foreground switches to inactiveFg.
        titleBar->InactiveBackgroundColor(bg);
        titleBar->ForegroundColor(fg);
        titleBar->InactiveForegroundColor(inactiveFg);
        titleBar->ButtonBackgroundColor(bg);
        titleBar->ButtonInactiveBackgroundColor(bg);
        titleBar->ButtonForegroundColor(fg);
        titleBar->ButtonInactiveForegroundColor(inactiveFg);
        titleBar->ButtonHoverBackgroundColor(hoverBg);
        // Hover and pressed states keep the active foreground and change only their backgrounds.
        titleBar->ButtonHoverForegroundColor(fg);
        titleBar->ButtonPressedBackgroundColor(pressedBg);
        titleBar->ButtonPressedForegroundColor(fg);
    } catch (...) {
        // A theme is cosmetic: whatever could not be applied stays as it was.
        TraceCurrentException("title-bar theme");
    }
}

void RNWinChrome::RegisterMembers(ModuleRegistrar<RNWinChrome>& r) {
    r.Initializer(&RNWinChrome::Initialize);
    r.Method(L"setTitleBarTheme", &RNWinChrome::setTitleBarTheme);
}

void RNWinChrome::Initialize(const ReactContext& context) {
    m_context = context;
}

void RNWinChrome::setTitleBarTheme(JSValue theme) noexcept {
    // A theme that is no object reads as one without keys: every colour takes its default.
    ThemeTexts texts;
    for (size_t i = 0; i < kThemeKeys.size(); ++i) {
        const JSValue& value = theme[kThemeKeys[i]];
        // A null value leaves the text empty, which the parser later turns into that colour's
        // default.
        if (!value.IsNull()) texts[i] = value.AsString();
    }
    // The task captures the context by copy and the texts by move, so it holds no reference to
    // this module or to the caller's theme once queued.
    RunOnMainThread(m_context, "RNWinChrome.setTitleBarTheme",
                    [context = m_context, texts = std::move(texts)] {
                        ApplyTitleBarThemeOnUi(context, texts);
                    });
}

HALVOTRA_MODULE_REGISTRATION(RNWinChrome);

}  // namespace HalvotraWindows
