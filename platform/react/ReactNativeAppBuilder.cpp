/*
 * Builds and runs a single-window app. Build creates the window and shared state on the calling
 * thread. Start must then run once on that same thread: it starts a ReactInstance from the
 * configured package providers, shows a root view describing the configuration and loaded modules,
 * and pumps messages until the window is destroyed. Settings, view options and the provider
 * collection hold their values through shared pointers, so every copy changes the same values. The
 * root view is a child window that paints its own text, and a subclass on the parent keeps it
 * sized to the parent.
 */
#include "platform/react/ReactNativeAppBuilder.h"

#include <windows.h>
#include <commctrl.h>

#include <mutex>

#include "common/FileSystem.h"
#include "common/Handles.h"
#include "common/WindowClass.h"
#include "platform/react/RootViewText.h"
#include "platform/winrt/Error.h"

namespace Microsoft::ReactNative {

namespace {

#ifndef E_ILLEGAL_METHOD_CALL
// Defined here only when the SDK headers do not define it.
constexpr HRESULT E_ILLEGAL_METHOD_CALL = static_cast<HRESULT>(0x8000000EL);
#endif

constexpr wchar_t kRootViewClass[] = L"HalvotraReactRootView";
constexpr UINT_PTR kRootViewLayoutSubclass = 0x52F7;
constexpr COLORREF kRootViewBackground = RGB(0x0F, 0x10, 0x14);
constexpr COLORREF kRootViewText = RGB(0xEC, 0xE5, 0xDD);

// Built on first use and kept for the process: the system message font at a character height of 16
// logical units, or the stock GUI font when either the lookup or the creation fails.
HFONT RootViewFont() {
    static HFONT font = [] {
        NONCLIENTMETRICSW metrics{sizeof(metrics)};
        if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
            return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        }
        metrics.lfMessageFont.lfHeight = -16;
        HFONT created = CreateFontIndirectW(&metrics.lfMessageFont);
        return created ? created : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    }();
    return font;
}

LRESULT CALLBACK RootViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            // Nonzero reports the background as handled; WM_PAINT fills it, so nothing is erased
            // separately before the text is drawn.
            return 1;
        case WM_SETTEXT: {
            LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
            // The default handler stores the new text but does not repaint, so the view is
            // invalidated to show it.
            InvalidateRect(hwnd, nullptr, TRUE);
            return result;
        }
        case WM_PAINT: {
            const HalvotraWindows::UniquePaint paint = HalvotraWindows::ScopedBeginPaint(hwnd);
            if (!paint) return DefWindowProcW(hwnd, message, wParam, lParam);
            const HDC dc = paint.Get();
            RECT client{};
            GetClientRect(hwnd, &client);
            const HalvotraWindows::UniqueBrush background(CreateSolidBrush(kRootViewBackground));
            FillRect(dc, &client, background.Get());
            // One extra character for the terminator that GetWindowTextW writes; the string is
            // then cut to the count actually copied. For example, 5 characters of text give a
            // buffer of 6 that ends up holding 5.
            std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
            text.resize(static_cast<size_t>(
                GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
            const HalvotraWindows::UniqueSelection font =
                HalvotraWindows::ScopedSelectObject(dc, RootViewFont());
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, kRootViewText);
            // The text sits 24 pixels in from the sides and 20 from the top and bottom and wraps
            // at word breaks; ampersands print as they are.
            RECT area{client.left + 24, client.top + 20, client.right - 24, client.bottom - 20};
            DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area,
                      DT_LEFT | DT_TOP | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// Keeps the root view filling the window's client area.
LRESULT CALLBACK RootViewLayoutProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                    UINT_PTR id, DWORD_PTR rootView) {
    // For WM_SIZE, the low and high words of lParam are the new client width and height, so the
    // view follows every resize of the parent.
    if (message == WM_SIZE) {
        MoveWindow(reinterpret_cast<HWND>(rootView), 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
    } else if (message == WM_NCDESTROY) {
        // The subclass removes itself while the parent is torn down.
        RemoveWindowSubclass(hwnd, RootViewLayoutProc, id);
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

HWND CreateRootView(HWND parent, const std::wstring& text) {
    // Registered once per process on first use; after a failed registration this call and every
    // later one throws.
    static const bool registered = HalvotraWindows::RegisterWindowClass(
        kRootViewClass, RootViewProc, {.cursor = LoadCursorW(nullptr, IDC_ARROW)});
    if (!registered) winrt::throw_last_error();
    RECT client{};
    GetClientRect(parent, &client);
    // Sized to the parent's current client area; the subclass installed below keeps it matched
    // afterwards.
    HWND view = CreateWindowExW(0, kRootViewClass, text.c_str(),
                                WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, client.right,
                                client.bottom, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!view) winrt::throw_last_error();
    // The view's handle travels as the subclass data, which RootViewLayoutProc receives as its
    // last parameter.
    SetWindowSubclass(parent, RootViewLayoutProc, kRootViewLayoutSubclass,
                      reinterpret_cast<DWORD_PTR>(view));
    return view;
}

// The size of a file; nothing for a folder or when it cannot be read.
std::optional<uint64_t> FileSize(const std::wstring& path) {
    const auto entry = HalvotraWindows::QueryEntry(path);
    if (!entry || entry->IsFolder()) return std::nullopt;
    return entry->size;
}

class AppBuilderObject final : public winrt::IInspectable {
public:
    std::wstring GetRuntimeClassName() const override {
        return L"Microsoft.ReactNative.ReactNativeAppBuilder";
    }
};

}  // namespace

// Append is const because the collection is a handle: every copy, including the settings' own,
// shares one vector.
void PackageProviderCollection::Append(Item provider) const {
    m_items->push_back(std::move(provider));
}

uint32_t PackageProviderCollection::Size() const {
    return static_cast<uint32_t>(m_items->size());
}

PackageProviderCollection::Item PackageProviderCollection::GetAt(uint32_t index) const {
    // An index at or past the size throws E_BOUNDS.
    if (index >= m_items->size()) winrt::throw_hresult(E_BOUNDS);
    return (*m_items)[index];
}

// Returns a copy, so later appends do not change a view already taken.
std::vector<PackageProviderCollection::Item> PackageProviderCollection::GetView() const {
    return *m_items;
}

struct ReactInstanceSettings::State {
    // Guards the path and flag settings below.
    mutable std::mutex mutex;
    std::shared_ptr<std::vector<PackageProviderCollection::Item>> providers =
        std::make_shared<std::vector<PackageProviderCollection::Item>>();
    std::wstring bundleRootPath;
    std::wstring javaScriptBundleFile = L"index.windows";
    // A development build's defaults; a shipped program switches them off.
    bool useFastRefresh = true;
    bool useDirectDebugger = false;
    bool useDeveloperSupport = true;
};

ReactInstanceSettings::ReactInstanceSettings() : m_state(std::make_shared<State>()) {}

PackageProviderCollection ReactInstanceSettings::PackageProviders() const {
    return PackageProviderCollection(m_state->providers);
}

// Defines a getter that copies the field under the settings lock; the setters below take the same
// lock.
#define HALVOTRA_SETTING(Type, Name, field)    \
    Type ReactInstanceSettings::Name() const { \
        std::lock_guard lock(m_state->mutex);  \
        return m_state->field;                 \
    }
HALVOTRA_SETTING(std::wstring, BundleRootPath, bundleRootPath)
HALVOTRA_SETTING(std::wstring, JavaScriptBundleFile, javaScriptBundleFile)
HALVOTRA_SETTING(bool, UseFastRefresh, useFastRefresh)
HALVOTRA_SETTING(bool, UseDirectDebugger, useDirectDebugger)
HALVOTRA_SETTING(bool, UseDeveloperSupport, useDeveloperSupport)
#undef HALVOTRA_SETTING

void ReactInstanceSettings::BundleRootPath(std::wstring_view value) const {
    std::lock_guard lock(m_state->mutex);
    m_state->bundleRootPath = value;
}
void ReactInstanceSettings::JavaScriptBundleFile(std::wstring_view value) const {
    std::lock_guard lock(m_state->mutex);
    m_state->javaScriptBundleFile = value;
}
void ReactInstanceSettings::UseFastRefresh(bool value) const {
    std::lock_guard lock(m_state->mutex);
    m_state->useFastRefresh = value;
}
void ReactInstanceSettings::UseDirectDebugger(bool value) const {
    std::lock_guard lock(m_state->mutex);
    m_state->useDirectDebugger = value;
}
void ReactInstanceSettings::UseDeveloperSupport(bool value) const {
    std::lock_guard lock(m_state->mutex);
    m_state->useDeveloperSupport = value;
}

// Copies share the component name through the pointer, so a value set through one copy is seen by
// all of them.
ReactViewOptions::ReactViewOptions() : m_componentName(std::make_shared<std::wstring>()) {}
std::wstring ReactViewOptions::ComponentName() const {
    return *m_componentName;
}
void ReactViewOptions::ComponentName(std::wstring_view value) const {
    *m_componentName = value;
}

struct ReactNativeWin32App::State {
    // Captured when Build creates the state, so Start must run on the thread that called Build.
    DWORD threadId = GetCurrentThreadId();
    ReactInstanceSettings settings;
    Microsoft::ReactNative::ReactViewOptions viewOptions;
    std::shared_ptr<Microsoft::UI::Windowing::AppWindow> window;
    // Set by the first Start; a second call throws even after the first has returned.
    bool started = false;
    // Guards only instance, which Instance() may read from other threads while Start runs.
    mutable std::mutex instanceMutex;
    std::shared_ptr<ReactInstance> instance;
};

ReactNativeHost ReactNativeWin32App::ReactNativeHost() const {
    return Microsoft::ReactNative::ReactNativeHost(m_state->settings);
}

std::shared_ptr<Microsoft::UI::Windowing::AppWindow> ReactNativeWin32App::AppWindow() const {
    return m_state->window;
}

ReactViewOptions ReactNativeWin32App::ReactViewOptions() const {
    return m_state->viewOptions;
}

std::shared_ptr<ReactInstance> ReactNativeWin32App::Instance() const {
    std::lock_guard lock(m_state->instanceMutex);
    return m_state->instance;
}

void ReactNativeWin32App::Start() const {
    State& state = *m_state;
    // Start runs at most once, and only on the building thread, which the message loop below must
    // run on.
    if (state.started || GetCurrentThreadId() != state.threadId)
        winrt::throw_hresult(E_ILLEGAL_METHOD_CALL);
    state.started = true;
    // The stand-in's window id is the window's handle; the runtime needs no interop to read it.
    HWND hwnd = reinterpret_cast<HWND>(state.window->Id().Value);

    // The window may end inside a message that another program sends (WM_CLOSE, SC_CLOSE): that
    // runs within GetMessageW, which would go on waiting for a posted message for ever. The quit
    // message wakes the loop however the window ended.
    auto closed = std::make_shared<bool>(false);
    state.window->Destroying([closed] {
        *closed = true;
        PostQuitMessage(0);
    });

    ReactInstanceOptions options;
    RootViewInfo info;
    // A null provider still gets an entry, with an empty class name, in the displayed list, but is
    // not handed to the instance.
    for (auto& provider : state.settings.PackageProviders().GetView()) {
        info.PackageProviders.push_back(provider ? provider->GetRuntimeClassName()
                                                 : std::wstring());
        if (provider) options.PackageProviders.push_back(provider);
    }
    // Created on this thread, so the instance's UI dispatcher posts here and its work runs inside
    // the message loop below.
    auto instance = ReactInstance::Create(std::move(options));
    {
        std::lock_guard lock(state.instanceMutex);
        // Published before the view is built, so from here on other threads can reach the instance
        // through Instance().
        state.instance = instance;
    }
    info.ComponentName = state.viewOptions.ComponentName();
    info.BundleRootPath = state.settings.BundleRootPath();
    info.JavaScriptBundleFile = state.settings.JavaScriptBundleFile();
    // No size is shown when the bundle file is missing, is a folder or cannot be read.
    info.BundleSize = FileSize(BundleFilePath(info.BundleRootPath, info.JavaScriptBundleFile));
    info.UseFastRefresh = state.settings.UseFastRefresh();
    info.UseDirectDebugger = state.settings.UseDirectDebugger();
    info.UseDeveloperSupport = state.settings.UseDeveloperSupport();
    // Blocks until the JavaScript thread has loaded the packages, so the list is complete.
    info.Modules = instance->ModuleNames();
    CreateRootView(hwnd, RootViewText(info));
    state.window->Show();

    MSG message;
    // Ends when the window is destroyed, on WM_QUIT (GetMessageW returns 0) or on a GetMessageW
    // error (it returns -1).
    while (!*closed && GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    {
        std::lock_guard lock(state.instanceMutex);
        // Cleared under the lock first so Instance() stops handing it out; the JavaScript thread
        // stops once the last reference, here or in a caller, is released.
        state.instance.reset();
    }
    instance.reset();  // stops the JavaScript thread
}

ReactNativeAppBuilder::ReactNativeAppBuilder()
    : m_object(winrt::ActivateInstance(L"Microsoft.ReactNative.ReactNativeAppBuilder")) {}

ReactNativeWin32App ReactNativeAppBuilder::Build() const {
    auto state = std::make_shared<ReactNativeWin32App::State>();
    // The window is created by the thread that calls Build, and the state records that thread's
    // id.
    state->window = Microsoft::UI::Windowing::AppWindow::Create();
    return ReactNativeWin32App(std::move(state));
}

std::shared_ptr<winrt::IInspectable> ReactNativeAppBuilder::ActivateDefault() {
    return std::make_shared<AppBuilderObject>();
}

}  // namespace Microsoft::ReactNative
