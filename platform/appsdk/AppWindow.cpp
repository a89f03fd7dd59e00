/*
 * Implements AppWindow over a real Win32 top-level window, plus the window-id interop. Create
 * hands a shared Impl to the window through CreateWindowExW; the window procedure stores a raw
 * pointer to it in GWLP_USERDATA and keeps it alive until WM_NCDESTROY. The title-bar State is
 * shared by Impl and by every title bar that TitleBar hands out; its setters may run on any thread
 * and post a repaint message, so painting happens on the window's thread. A global registry maps
 * handle values to weak AppWindow references for GetFromWindowId, and both the destructor and
 * WM_NCDESTROY remove the entry.
 */
#include "platform/appsdk/AppWindow.h"

#include <array>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "common/Handles.h"
#include "common/WindowClass.h"
#include "platform/appsdk/CaptionColors.h"
#include "platform/appsdk/CaptionPainter.h"
#include "platform/winrt/Error.h"

namespace Microsoft::UI::Windowing {

namespace {

constexpr wchar_t kWindowClass[] = L"HalvotraAppWindow";
// Asks the window's own thread to destroy the window or to repaint the caption.
constexpr UINT kDestroyMessage = WM_APP + 0x3B0;
// Both messages lie above WM_APP, so they are private to this window class and never collide with
// system messages.
constexpr UINT kRepaintCaptionMessage = WM_APP + 0x3B1;

// Guards g_registry, which is touched from Create, the destructor, GetFromWindowId and the
// window's own thread at WM_NCDESTROY.
std::mutex g_registryMutex;
// Keyed by the handle value, which is also the WindowId value; weak so the registry never keeps an
// AppWindow alive.
std::map<uint64_t, std::weak_ptr<AppWindow>> g_registry;

}  // namespace

// Outlives the window: it is shared with title-bar objects that may be kept after destruction, so
// every field is read and written under the mutex.
struct AppWindowTitleBar::State {
    mutable std::mutex mutex;
    std::array<OptionalColor, kColorSlotCount> colors;
    Windowing::IconShowOptions iconShowOptions = Windowing::IconShowOptions::ShowIconAndSystemMenu;
    std::vector<std::wstring> setterCalls;
    HWND hwnd = nullptr;  // cleared when the window is destroyed

    OptionalColor Get(size_t slot) const {
        std::lock_guard lock(mutex);
        return colors[slot];
    }
    // The handle is copied under the lock and the message is posted after the lock is released.
    // With no window left the value is still kept and recorded, but nothing repaints.
    void Set(size_t slot, const OptionalColor& value, const wchar_t* name) {
        HWND target;
        {
            std::lock_guard lock(mutex);
            colors[slot] = value;
            setterCalls.emplace_back(name);
            target = hwnd;
        }
        if (target) PostMessageW(target, kRepaintCaptionMessage, 0, 0);
    }
};

// Expands to a getter and a setter per slot; L## #Name turns the name into a wide literal such as
// L"BackgroundColor", which is what SetterCalls later reports.
#define HALVOTRA_TITLEBAR_COLOR(Name, Slot)                            \
    AppWindowTitleBar::OptionalColor AppWindowTitleBar::Name() const { \
        return m_state->Get(Slot);                                     \
    }                                                                  \
    void AppWindowTitleBar::Name(const OptionalColor& value) {         \
        m_state->Set(Slot, value, L## #Name);                          \
    }

HALVOTRA_TITLEBAR_COLOR(BackgroundColor, kBackground)
HALVOTRA_TITLEBAR_COLOR(InactiveBackgroundColor, kInactiveBackground)
HALVOTRA_TITLEBAR_COLOR(ForegroundColor, kForeground)
HALVOTRA_TITLEBAR_COLOR(InactiveForegroundColor, kInactiveForeground)
HALVOTRA_TITLEBAR_COLOR(ButtonBackgroundColor, kButtonBackground)
HALVOTRA_TITLEBAR_COLOR(ButtonInactiveBackgroundColor, kButtonInactiveBackground)
HALVOTRA_TITLEBAR_COLOR(ButtonForegroundColor, kButtonForeground)
HALVOTRA_TITLEBAR_COLOR(ButtonInactiveForegroundColor, kButtonInactiveForeground)
HALVOTRA_TITLEBAR_COLOR(ButtonHoverBackgroundColor, kButtonHoverBackground)
HALVOTRA_TITLEBAR_COLOR(ButtonHoverForegroundColor, kButtonHoverForeground)
HALVOTRA_TITLEBAR_COLOR(ButtonPressedBackgroundColor, kButtonPressedBackground)
HALVOTRA_TITLEBAR_COLOR(ButtonPressedForegroundColor, kButtonPressedForeground)
#undef HALVOTRA_TITLEBAR_COLOR

IconShowOptions AppWindowTitleBar::IconShowOptions() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->iconShowOptions;
}

// Same pattern as State::Set: store and record under the lock, then post the repaint outside it.
void AppWindowTitleBar::IconShowOptions(Windowing::IconShowOptions value) {
    HWND target;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->iconShowOptions = value;
        m_state->setterCalls.emplace_back(L"IconShowOptions");
        target = m_state->hwnd;
    }
    if (target) PostMessageW(target, kRepaintCaptionMessage, 0, 0);
}

std::vector<std::wstring> AppWindowTitleBar::SetterCalls() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->setterCalls;
}

void AppWindowTitleBar::ClearSetterCalls() {
    std::lock_guard lock(m_state->mutex);
    m_state->setterCalls.clear();
}

struct AppWindow::Impl {
    HWND hwnd = nullptr;
    // The thread that created the window; the destructor compares against it because DestroyWindow
    // works only on the owning thread.
    DWORD threadId = 0;
    // Owned here so the icons outlive the window's use of them after WM_SETICON.
    HalvotraWindows::UniqueIcon bigIcon;
    HalvotraWindows::UniqueIcon smallIcon;
    // Mirrors the caption's active state as last reported by WM_NCACTIVATE.
    bool active = false;
    // The window keeps its state alive from WM_NCCREATE to WM_NCDESTROY, whoever else lets go.
    std::shared_ptr<Impl> keptByWindow;
    std::shared_ptr<AppWindowTitleBar::State> titleBar =
        std::make_shared<AppWindowTitleBar::State>();
    // Guards destroying, which Destroying appends to and WM_DESTROY swaps out.
    std::mutex handlersMutex;
    std::vector<std::function<void()>> destroying;

    // Paints the kept title-bar colours over the caption that the system drew.
    void PaintCaption() const {
        // Colours and icon option are copied under the title-bar lock, and the paint itself runs
        // without holding it.
        CaptionPaintState state;
        {
            std::lock_guard lock(titleBar->mutex);
            state.slots = titleBar->colors;
            // The icon is drawn for every option except HideIconAndSystemMenu.
            state.showIcon =
                titleBar->iconShowOptions != Windowing::IconShowOptions::HideIconAndSystemMenu;
        }
        state.smallIcon = smallIcon.Get();
        state.active = active;
        state.hoverHit = hoverHit;
        state.pressedHit = pressedHit;
        Windowing::PaintCaption(hwnd, state);
    }

    // Which caption button the pointer is over or holds down (a hit-test code, 0 for none).
    LRESULT hoverHit = 0;
    LRESULT pressedHit = 0;

    static bool IsCaptionButton(WPARAM hit) {
        return hit == HTMINBUTTON || hit == HTMAXBUTTON || hit == HTCLOSE;
    }

    static LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        // WM_NCCREATE carries lpCreateParams, the address of Create's local shared_ptr; copying it
        // into keptByWindow makes the window an owner. Messages before it find a zero user-data
        // slot and go straight to DefWindowProcW.
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            const auto& impl = *static_cast<const std::shared_ptr<Impl>*>(create->lpCreateParams);
            impl->keptByWindow = impl;
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl.get()));
        }
        auto* state = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (!state) return DefWindowProcW(hwnd, message, wParam, lParam);
        Impl& self = *state;
        switch (message) {
            // Posted by the destructor when it runs on a thread other than the window's.
            case kDestroyMessage:
                DestroyWindow(hwnd);
                return 0;
            case kRepaintCaptionMessage:
                self.PaintCaption();
                return 0;
            // The system's drawing runs first because it would cover the colours; the overpaint
            // follows.
            case WM_NCPAINT:
            case WM_SETTEXT:
            case WM_SETICON: {
                LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
                self.PaintCaption();
                return result;
            }
            case WM_NCMOUSEMOVE: {
                // Only the minimise, maximise and close buttons count; any other non-client hit
                // clears the hover.
                const LRESULT hit = IsCaptionButton(wParam) ? static_cast<LRESULT>(wParam) : 0;
                if (hit != self.hoverHit) {
                    self.hoverHit = hit;
                    // Leave tracking is requested only when the pointer enters a button, so
                    // WM_NCMOUSELEAVE arrives to clear the hover later.
                    TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE | TME_NONCLIENT, hwnd, 0};
                    if (hit) TrackMouseEvent(&track);
                    self.PaintCaption();
                }
                break;
            }
            case WM_NCMOUSELEAVE:
                if (self.hoverHit) {
                    self.hoverHit = 0;
                    self.PaintCaption();
                }
                break;
            case WM_NCLBUTTONDOWN: {
                if (!IsCaptionButton(wParam)) break;
                // The system tracks the press in a loop of its own and repaints the button as it
                // likes; the theme's pressed colours go on before and the normal ones after.
                self.pressedHit = static_cast<LRESULT>(wParam);
                self.PaintCaption();
                LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
                // A click on close can destroy the window inside DefWindowProcW; the check looks
                // at the window, not at self, because WM_NCDESTROY may already have let the state
                // go.
                if (IsWindow(hwnd) && GetWindowLongPtrW(hwnd, GWLP_USERDATA)) {
                    self.pressedHit = 0;
                    self.PaintCaption();
                }
                return result;
            }
            case WM_NCACTIVATE: {
                self.active = wParam != FALSE;
                LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
                self.PaintCaption();
                return result;
            }
            // Handlers are swapped out under the lock and run without it, so each runs at most
            // once and a handler may call Destroying without deadlock.
            case WM_DESTROY: {
                std::vector<std::function<void()>> handlers;
                {
                    std::lock_guard lock(self.handlersMutex);
                    handlers.swap(self.destroying);
                }
                for (auto& handler : handlers) handler();
                break;
            }
            // The cleared title-bar handle stops later setters from posting, and the zeroed
            // user-data slot sends any later message to DefWindowProcW.
            case WM_NCDESTROY: {
                {
                    std::lock_guard lock(self.titleBar->mutex);
                    self.titleBar->hwnd = nullptr;
                }
                {
                    std::lock_guard lock(g_registryMutex);
                    g_registry.erase(reinterpret_cast<uint64_t>(hwnd));
                }
                self.hwnd = nullptr;
                SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
                // The window's reference may be the last: the state goes once this is answered.
                const std::shared_ptr<Impl> last = std::move(self.keptByWindow);
                return DefWindowProcW(hwnd, message, wParam, lParam);
            }
            default:
                break;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
};

std::shared_ptr<AppWindow> AppWindow::Create() {
    // A function-local static, so the class is registered once per process and the outcome is
    // remembered.
    static const bool registered = HalvotraWindows::RegisterWindowClass(
        kWindowClass, Impl::WndProc,
        {.style = CS_HREDRAW | CS_VREDRAW,
         .cursor = LoadCursorW(nullptr, IDC_ARROW),
         .icon = LoadIconW(nullptr, IDI_APPLICATION),
         .background = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1)});
    if (!registered) winrt::throw_last_error();

    // CreateWindowExW delivers WM_NCCREATE before it returns, so passing the address of this local
    // is enough.
    auto impl = std::make_shared<Impl>();
    impl->threadId = GetCurrentThreadId();
    // A window that fails after WM_NCCREATE still gets WM_NCDESTROY, which lets its state go.
    HWND hwnd = CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                GetModuleHandleW(nullptr), &impl);
    if (!hwnd) {
        const DWORD error = GetLastError();
        // When no error code is left, ERROR_INVALID_WINDOW_HANDLE stands in so the throw always
        // carries a failure.
        winrt::throw_hresult(HRESULT_FROM_WIN32(error ? error : ERROR_INVALID_WINDOW_HANDLE));
    }
    impl->hwnd = hwnd;
    {
        std::lock_guard lock(impl->titleBar->mutex);
        impl->titleBar->hwnd = hwnd;
    }
    // The constructor is private, so make_shared cannot be used here.
    std::shared_ptr<AppWindow> window(new AppWindow(impl));
    std::lock_guard lock(g_registryMutex);
    g_registry[reinterpret_cast<uint64_t>(hwnd)] = window;
    return window;
}

std::shared_ptr<AppWindow> AppWindow::GetFromWindowId(Microsoft::UI::WindowId id) {
    std::lock_guard lock(g_registryMutex);
    auto it = g_registry.find(id.Value);
    // lock yields null when the AppWindow is already gone.
    return it == g_registry.end() ? nullptr : it->second.lock();
}

AppWindow::~AppWindow() {
    HWND hwnd = m_impl->hwnd;
    // A null handle means WM_NCDESTROY has already run and there is nothing to destroy.
    if (!hwnd) return;
    {
        std::lock_guard lock(g_registryMutex);
        g_registry.erase(reinterpret_cast<uint64_t>(hwnd));
    }
    // On another thread the window is destroyed later on its own thread; Impl stays alive
    // meanwhile because the window still holds keptByWindow.
    if (GetCurrentThreadId() == m_impl->threadId) {
        DestroyWindow(hwnd);
    } else {
        PostMessageW(hwnd, kDestroyMessage, 0, 0);
    }
}

std::wstring AppWindow::Title() const {
    HWND hwnd = m_impl->hwnd;
    if (!hwnd) return {};
    // One extra character for the terminator; the string is then cut to the count actually copied.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

void AppWindow::Title(std::wstring_view value) {
    const std::wstring text(value);
    // With no window the error is ERROR_INVALID_WINDOW_HANDLE; otherwise the failure of
    // SetWindowTextW is reported.
    if (!m_impl->hwnd || !SetWindowTextW(m_impl->hwnd, text.c_str())) {
        if (!m_impl->hwnd) winrt::throw_hresult(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE));
        winrt::throw_last_error();
    }
}

void AppWindow::Resize(Windows::Graphics::SizeInt32 size) {
    if (!m_impl->hwnd) winrt::throw_hresult(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE));
    // Zero is accepted; only negative sizes are refused.
    if (size.Width < 0 || size.Height < 0) winrt::throw_hresult(E_INVALIDARG);
    if (!SetWindowPos(m_impl->hwnd, nullptr, 0, 0, size.Width, size.Height,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
        winrt::throw_last_error();
    }
}

Windows::Graphics::SizeInt32 AppWindow::Size() const {
    RECT rect{};
    // Gives {0, 0} when there is no window or the rectangle cannot be read.
    if (!m_impl->hwnd || !GetWindowRect(m_impl->hwnd, &rect)) return {};
    return {rect.right - rect.left, rect.bottom - rect.top};
}

Microsoft::UI::WindowId AppWindow::Id() const {
    if (!m_impl->hwnd) winrt::throw_hresult(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE));
    // The id is the handle value itself, matching GetWindowIdFromWindow and the registry key.
    return {reinterpret_cast<uint64_t>(m_impl->hwnd)};
}

void AppWindow::SetIcon(std::wstring_view iconPath) {
    if (!m_impl->hwnd) winrt::throw_hresult(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE));
    const std::wstring path(iconPath);
    // A missing file leaves no error code on some systems; say what happened then.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) winrt::throw_last_error();
    // Cleared so that a LoadImageW failure leaving no code can be told apart and reported as
    // ERROR_INVALID_DATA.
    SetLastError(ERROR_SUCCESS);
    auto load = [&](int metricX, int metricY) {
        return static_cast<HICON>(LoadImageW(nullptr, path.c_str(), IMAGE_ICON,
                                             GetSystemMetrics(metricX), GetSystemMetrics(metricY),
                                             LR_LOADFROMFILE));
    };
    HalvotraWindows::UniqueIcon big(load(SM_CXICON, SM_CYICON));
    if (!big) {
        const DWORD error = GetLastError();
        winrt::throw_hresult(HRESULT_FROM_WIN32(error ? error : ERROR_INVALID_DATA));
    }
    HalvotraWindows::UniqueIcon little(load(SM_CXSMICON, SM_CYSMICON));
    // When no small-size image loads, a copy of the large icon serves as the small one.
    if (!little) little.Reset(CopyIcon(big.Get()));
    SendMessageW(m_impl->hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.Get()));
    SendMessageW(m_impl->hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(little.Get()));
    // The window holds the new icons now; the old ones can go.
    m_impl->bigIcon = std::move(big);
    m_impl->smallIcon = std::move(little);
}

std::shared_ptr<AppWindowTitleBar> AppWindow::TitleBar() const {
    // A new wrapper on each call, all sharing one State, so colours set through any of them are
    // seen by all.
    return std::make_shared<AppWindowTitleBar>(m_impl->titleBar);
}

void AppWindow::Show() {
    if (m_impl->hwnd) ShowWindow(m_impl->hwnd, SW_SHOW);
}

bool AppWindow::IsVisible() const {
    return m_impl->hwnd && IsWindowVisible(m_impl->hwnd);
}

void AppWindow::Destroying(std::function<void()> handler) {
    std::lock_guard lock(m_impl->handlersMutex);
    // Handlers run in the order they were added, once WM_DESTROY arrives.
    m_impl->destroying.push_back(std::move(handler));
}

}  // namespace Microsoft::UI::Windowing

namespace Microsoft::UI {

namespace {

std::mutex g_interopMutex;
bool g_interopLoaded = false;
// 1 forces the load to fail; -1 leaves it to the environment variable.
int g_forcedMissing = -1;  // -1: the environment decides

bool FrameworkUdkMissing() {
    // The variable counts only when its value is exactly "1": "1" gives length 1 with value[1]
    // zero, while "10" fails the second check and a value of 8 or more characters returns a length
    // of at least 8.
    if (g_forcedMissing >= 0) return g_forcedMissing == 1;
    wchar_t value[8] = {};
    const DWORD length = GetEnvironmentVariableW(L"HALVOTRA_FAKE_NO_FRAMEWORKUDK", value, 8);
    return length > 0 && length < 8 && value[0] == L'1' && value[1] == L'\0';
}

}  // namespace

void EnsureInteropImplLoaded() {
    std::lock_guard lock(g_interopMutex);
    // After a successful load the environment is no longer read, but a forced failure still
    // overrides it.
    if (g_interopLoaded && g_forcedMissing != 1) return;
    if (FrameworkUdkMissing()) {
        // What the loader reports when "Microsoft.Internal.FrameworkUdk.dll" is neither loaded
        // nor found.
        SetLastError(ERROR_MOD_NOT_FOUND);
        winrt::throw_last_error();
    }
    g_interopLoaded = true;
}

HWND GetWindowFromWindowId(WindowId id) {
    EnsureInteropImplLoaded();
    HWND hwnd = reinterpret_cast<HWND>(id.Value);
    // Id 0 and handles of windows that no longer exist both give null.
    return hwnd && IsWindow(hwnd) ? hwnd : nullptr;
}

WindowId GetWindowIdFromWindow(HWND hwnd) {
    EnsureInteropImplLoaded();
    return {reinterpret_cast<uint64_t>(hwnd)};
}

void Interop::SetFrameworkUdkMissingForTesting(bool missing) {
    std::lock_guard lock(g_interopMutex);
    // false restores the environment's choice, yet a load that already succeeded stays loaded.
    g_forcedMissing = missing ? 1 : -1;
}

}  // namespace Microsoft::UI
