#pragma once
// Windows App SDK windowing: an application window over a real Win32 top-level window, its title
// bar, and the interop that maps window ids to window handles.
//
// Test seams (the platform's own state, never a program setting):
// - Environment variable HALVOTRA_FAKE_NO_FRAMEWORKUDK=1 makes the interop load fail as it does
//   when "Microsoft.Internal.FrameworkUdk.dll" is missing: EnsureInteropImplLoaded throws
//   winrt::hresult_error(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)) with the last error set to
//   ERROR_MOD_NOT_FOUND. It is read on every call until a load has succeeded.
// - Interop::SetFrameworkUdkMissingForTesting does the same from inside a test process.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appsdk/Color.h"

namespace Windows::Graphics {

struct SizeInt32 {
    int32_t Width = 0;
    int32_t Height = 0;
};

}  // namespace Windows::Graphics

namespace Microsoft::UI {

struct WindowId {
    uint64_t Value = 0;
    friend bool operator==(const WindowId&, const WindowId&) = default;
};

}  // namespace Microsoft::UI

namespace Microsoft::UI::Windowing {

enum class IconShowOptions : int32_t { ShowIconAndSystemMenu = 0, HideIconAndSystemMenu = 1 };

// The title bar of an AppWindow. Colours are kept as set (an empty value means the system's
// default) and painted over the caption where the window manager lets us; painting is best effort.
// Setters may be called from any thread; painting happens on the window's thread.
class AppWindowTitleBar {
public:
    using OptionalColor = std::optional<Windows::UI::Color>;

    OptionalColor BackgroundColor() const;
    void BackgroundColor(const OptionalColor& value);
    OptionalColor InactiveBackgroundColor() const;
    void InactiveBackgroundColor(const OptionalColor& value);
    OptionalColor ForegroundColor() const;
    void ForegroundColor(const OptionalColor& value);
    OptionalColor InactiveForegroundColor() const;
    void InactiveForegroundColor(const OptionalColor& value);
    OptionalColor ButtonBackgroundColor() const;
    void ButtonBackgroundColor(const OptionalColor& value);
    OptionalColor ButtonInactiveBackgroundColor() const;
    void ButtonInactiveBackgroundColor(const OptionalColor& value);
    OptionalColor ButtonForegroundColor() const;
    void ButtonForegroundColor(const OptionalColor& value);
    OptionalColor ButtonInactiveForegroundColor() const;
    void ButtonInactiveForegroundColor(const OptionalColor& value);
    OptionalColor ButtonHoverBackgroundColor() const;
    void ButtonHoverBackgroundColor(const OptionalColor& value);
    OptionalColor ButtonHoverForegroundColor() const;
    void ButtonHoverForegroundColor(const OptionalColor& value);
    OptionalColor ButtonPressedBackgroundColor() const;
    void ButtonPressedBackgroundColor(const OptionalColor& value);
    OptionalColor ButtonPressedForegroundColor() const;
    void ButtonPressedForegroundColor(const OptionalColor& value);

    Windowing::IconShowOptions IconShowOptions() const;
    void IconShowOptions(Windowing::IconShowOptions value);

    // Names of the properties set so far, in the order of the setter calls ("BackgroundColor",
    // "IconShowOptions", ...). For tests.
    std::vector<std::wstring> SetterCalls() const;
    void ClearSetterCalls();

    struct State;
    explicit AppWindowTitleBar(std::shared_ptr<State> state) : m_state(std::move(state)) {}

private:
    std::shared_ptr<State> m_state;
};

class AppWindow {
public:
    // Creates a hidden top-level window owned by the calling thread, which must pump messages.
    static std::shared_ptr<AppWindow> Create();
    // The live AppWindow with this id; empty when there is none.
    static std::shared_ptr<AppWindow> GetFromWindowId(Microsoft::UI::WindowId id);

    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    std::wstring Title() const;
    void Title(std::wstring_view value);
    // Sets the outer size of the window, in pixels.
    void Resize(Windows::Graphics::SizeInt32 size);
    Windows::Graphics::SizeInt32 Size() const;
    // Throws winrt::hresult_error when the window no longer exists.
    Microsoft::UI::WindowId Id() const;
    // Loads an .ico file for the caption and the task bar; throws winrt::hresult_error carrying the
    // system's error when the file cannot be loaded as an icon. The window keeps its previous icon
    // on failure.
    void SetIcon(std::wstring_view iconPath);
    std::shared_ptr<AppWindowTitleBar> TitleBar() const;
    void Show();
    bool IsVisible() const;
    // Registers a handler that runs on the window's thread while the window is being destroyed.
    void Destroying(std::function<void()> handler);

    struct Impl;

private:
    explicit AppWindow(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
    std::shared_ptr<Impl> m_impl;
};

}  // namespace Microsoft::UI::Windowing

namespace Microsoft::UI {

// Loads the window-id interop ("Microsoft.Internal.FrameworkUdk.dll") on first use. Throws
// winrt::hresult_error carrying the system's last error when the load fails.
void EnsureInteropImplLoaded();
// The window handle for an id (null when no such window exists). Loads the interop first.
HWND GetWindowFromWindowId(WindowId id);
// The id for a window handle ({0} for null). Loads the interop first.
WindowId GetWindowIdFromWindow(HWND hwnd);

namespace Interop {
// Makes every interop load fail as a missing "Microsoft.Internal.FrameworkUdk.dll" would, also
// after an earlier successful load (false restores the environment's choice). For tests.
void SetFrameworkUdkMissingForTesting(bool missing);
}  // namespace Interop

}  // namespace Microsoft::UI
