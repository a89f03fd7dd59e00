/*
 * Runs the call engine as a second WebView2 view inside the main window. start stores the page
 * text; then, on the main thread, it either renavigates an existing view or begins a creation.
 * That creation makes the background transparent, serves the stored page for the engine origin,
 * forwards messages and process failures as events, then lays out and navigates. All view state
 * sits in one process-wide EngineState, and only its html field is touched off the main thread,
 * under its mutex. setLayout switches between a 1x1 view at the bottom of the z-order and video
 * mode; a subclass on the main window repeats the layout on resize and DPI change.
 */
#include "modules/webengines/CallEngineControl.h"

#include <commctrl.h>
#include <shlwapi.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <mutex>
#include <vector>

#include "common/Trace.h"
#include "common/WindowDpi.h"
#include "common/MainWindow.h"
#include "modules/webengines/WebOrigin.h"
#include "modules/webengines/WebViewLayout.h"
#include "modules/webengines/WebViewShared.h"
#include "platform/react/MainThread.h"
#include "platform/react/RejectFailure.h"
#include "platform/webview2/ComHandler.h"

namespace HalvotraWindows {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueObject;
using Microsoft::ReactNative::ModuleRegistrar;
using Microsoft::ReactNative::ReactContext;
using Microsoft::ReactNative::ReactPromise;
using Microsoft::WRL::ComPtr;

namespace {

// The view record but for the page text: the main thread's.
struct EngineView : WebViewRecord {
    // Copied from setLayout on the main thread. The reserved bands go to EngineVideoBounds
    // together with the window's DPI scale.
    bool videoMode = false;
    double reservedBottom = 0;
    double reservedTop = 0;
    // The browser's own window among the main window's children, found lazily.
    HWND engineWindow = nullptr;
    // The main window's browser-class children that existed when the current creation began:
    // they belong to someone else.
    std::vector<HWND> chromeSnapshot;
};

// Derives from EngineView so that ResetCallEngineForTesting can reset every main-thread field by
// assigning a fresh EngineView to the base part, leaving the mutex, which cannot be assigned, in
// place.
struct EngineState : EngineView {
    // Guards `html`, the page text of the latest start, written on JavaScript's thread.
    std::mutex mutex;
    std::string html;
};

// A function-local static, built on first use. Every handler reaches the single engine through it.
EngineState& Engine() {
    static EngineState state;
    return state;
}

// A plain copy of the layout fields: setLayout captures it by value on JavaScript's thread, and
// only the main thread writes it into the state.
struct EngineLayout {
    bool videoMode = false;
    double reservedBottom = 0;
    double reservedTop = 0;
};

// Bound to the module object initialised last; raised by the browser on the main thread.
EventSource<std::string> engineMessageSource("callEngineMessage");
EventSource<JSValueObject> engineTerminatedSource("callEngineTerminated");

constexpr wchar_t kChromeClassPrefix[] = L"Chrome_WidgetWin";
// The prefix's character count without its terminator, so any class name that begins with the
// prefix matches.
constexpr size_t kChromeClassPrefixLength = 16;

bool IsChromeWindow(HWND window) noexcept {
    // GetClassNameW cuts a longer name to 63 characters, which still leaves the prefix to compare.
    wchar_t className[64] = {};
    if (GetClassNameW(window, className, 64) == 0) return false;
    return std::wcsncmp(className, kChromeClassPrefix, kChromeClassPrefixLength) == 0;
}

// The parent's direct children of the browser's window class, in z-order.
std::vector<HWND> FindChromeChildWindows(HWND parent) {
    std::vector<HWND> windows;
    if (!parent) return windows;
    // Only direct children are walked, through GW_CHILD and GW_HWNDNEXT; their descendants are not
    // looked at.
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (IsChromeWindow(child)) windows.push_back(child);
    }
    return windows;
}

// Clicks and hover pass through the browser's windows to what lies behind them.
BOOL CALLBACK MarkChromeWindowTransparent(HWND window, LPARAM) {
    // Returns TRUE so that EnumChildWindows goes on to every descendant. It is also called
    // directly, with 0 as the unused parameter.
    if (IsChromeWindow(window)) {
        SetWindowLongPtrW(window, GWL_EXSTYLE,
                          GetWindowLongPtrW(window, GWL_EXSTYLE) | WS_EX_TRANSPARENT);
    }
    return TRUE;
}

void RefreshEngineWindow() {
    EngineState& state = Engine();
    // A remembered window is kept while it still exists. Otherwise the first browser-class child
    // that is missing from chromeSnapshot is taken; when there is none yet, engineWindow stays
    // null and a later call looks again.
    if (state.engineWindow && IsWindow(state.engineWindow)) return;
    state.engineWindow = nullptr;
    for (HWND window : FindChromeChildWindows(MainWindowHandle)) {
        if (std::find(state.chromeSnapshot.begin(), state.chromeSnapshot.end(), window) ==
            state.chromeSnapshot.end()) {
            state.engineWindow = window;
            return;
        }
    }
}

void ApplyEngineLayout() {
    EngineState& state = Engine();
    if (!state.controller) return;
    // Outside video mode, and in video mode without a main window, the view is shrunk to a 1x1
    // rectangle at the origin.
    RECT bounds{0, 0, 1, 1};
    if (state.videoMode) {
        if (const HWND main = MainWindowHandle) {
            RECT client{};
            GetClientRect(main, &client);
            // At 144 DPI the scale is 1.5; at the default 96 it is 1.
            const double scale = WindowDpi(main) / 96.0;
            const PixelRect video =
                EngineVideoBounds({client.left, client.top, client.right, client.bottom}, scale,
                                  state.reservedTop, state.reservedBottom);
            bounds = {video.left, video.top, video.right, video.bottom};
        }
        RefreshEngineWindow();
        if (state.engineWindow && IsWindow(state.engineWindow)) {
            // In video mode, the engine window and all its descendants get WS_EX_TRANSPARENT.
            MarkChromeWindowTransparent(state.engineWindow, 0);
            EnumChildWindows(state.engineWindow, MarkChromeWindowTransparent, 0);
        }
    }
    state.controller->put_Bounds(bounds);
    // Looked up again after the bounds change, so that a window not found earlier can also be
    // ordered outside video mode.
    RefreshEngineWindow();
    if (state.engineWindow && IsWindow(state.engineWindow)) {
        // Video mode raises the browser window above its siblings; otherwise it goes behind them.
        SetWindowPos(state.engineWindow, state.videoMode ? HWND_TOP : HWND_BOTTOM, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    }
}

// The bands are scaled by the window's DPI, so a DPI change lays the view out again even when the
// window keeps its size.
LRESULT CALLBACK EngineParentSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT_PTR, DWORD_PTR) {
    // Only in video mode, because outside it the bounds are a fixed 1x1. DefSubclassProc passes
    // every message on, handled here or not.
    if ((message == WM_SIZE || message == WM_DPICHANGED) && Engine().videoMode) ApplyEngineLayout();
    return DefSubclassProc(window, message, wParam, lParam);
}

// Camera and microphone without a prompt for the engine's own page only.
bool IsEngineOrigin(std::wstring_view uri) {
    return IsUnderOrigin(uri, kEngineOrigin);
}

void ServeEnginePage(ICoreWebView2WebResourceRequestedEventArgs* args) {
    EngineState& state = Engine();
    std::string html;
    {
        std::lock_guard lock(state.mutex);
        // Copied under the lock, so a start on JavaScript's thread may replace html while this
        // response is built. Every request under the engine origin gets this same page.
        html = state.html;
    }
    // SHCreateMemStream takes a UINT size, so a larger page gets no response from here.
    if (html.size() > UINT_MAX) return;
    const ComPtr<IStream> stream = AdoptComReference(SHCreateMemStream(
        reinterpret_cast<const BYTE*>(html.data()), static_cast<UINT>(html.size())));
    if (!stream || !state.environment) return;
    ComPtr<ICoreWebView2WebResourceResponse> response;
    // SHCreateMemStream copies the bytes into the stream, so the local html may go once the
    // response is made.
    state.environment->CreateWebResourceResponse(
        stream.Get(), 200, L"OK", L"Content-Type: text/html; charset=utf-8", &response);
    // A response is set only when both it and the event arguments exist.
    if (response && args) args->put_Response(response.Get());
}

void ConfigureEngineWebView(ICoreWebView2* webView) {
    EventRegistrationToken token{};
    // Matches every URL under kEngineOrigin, in every resource context.
    const std::wstring filter = std::wstring(kEngineOrigin) + L"/*";
    webView->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    webView->add_WebResourceRequested(
        MakeHandler<ICoreWebView2WebResourceRequestedEventHandler>(
            [](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) noexcept {
                // The handler is noexcept and returns S_OK every time, so a failure to serve the
                // page is only traced.
                try {
                    ServeEnginePage(args);
                } catch (...) {
                    TraceCurrentException("serve engine page");
                }
                return S_OK;
            })
            .Get(),
        &token);
    // These are installed in a step listed before FinishEngineCreation, which navigates, so they
    // are already in place for the first page load.
    AddPermissionRule(webView, IsEngineOrigin);
    AddMessageForwarding(webView, engineMessageSource);
    AddProcessFailureReport(webView, engineTerminatedSource);
}

void MakeBackgroundTransparent(ICoreWebView2Controller* controller) {
    ComPtr<ICoreWebView2Controller2> controller2;
    // When the view has no ICoreWebView2Controller2, the background keeps its default color.
    if (SUCCEEDED(controller->QueryInterface(IID_PPV_ARGS(&controller2))) && controller2)
        controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
}

void FinishEngineCreation(const std::string&) {
    // The view is laid out before its first navigation, so it starts with the bounds of the
    // current mode; the string argument is not used.
    ApplyEngineLayout();
    Engine().webView->Navigate(kEngineIndexUrl);
}

const WebViewCreationSteps kEngineSteps{"WEBVIEW2_CONTROLLER_FAILED", "CALL_ENGINE_START_FAILED",
                                        &MakeBackgroundTransparent, &ConfigureEngineWebView,
                                        &FinishEngineCreation};

void CreateEngineWebView(const ReactPromise<bool>& promise) {
    EngineState& state = Engine();
    const HWND main = MainWindowHandle;
    if (!main) {
        promise.Reject(kNoWindow);
        return;
    }
    // When a creation is already under way, this promise resolves at once instead of starting
    // another.
    if (state.Creating()) {
        promise.Resolve(true);
        return;
    }
    PendingWebViewCreation creation = BeginWebViewCreation(kEngineSteps, state, promise, {}, main);
    state.engineWindow = nullptr;
    // The snapshot is taken before the environment starts, so any browser-class child that appears
    // later is taken as this view's window.
    state.chromeSnapshot = FindChromeChildWindows(main);
    // Subclassed once while the flag holds. A failed SetWindowSubclass leaves the flag false, and
    // the next creation tries again.
    if (!state.subclassed) {
        state.subclassed =
            SetWindowSubclass(main, EngineParentSubclassProc, kEngineLayoutSubclassId, 0) != FALSE;
    }
    const std::wstring folder = WebViewUserDataFolder(L"WebView2");
    // creation is moved in here; from this point its steps settle the promise.
    StartWebViewEnvironment(std::move(creation), folder);
}

void StartEngine(const ReactContext& context, const ReactPromise<bool>& promise) {
    AssertMainThread(context);
    EngineState& state = Engine();
    try {
        // An existing view is renavigated so it loads the html that was just stored. The promise
        // resolves true at once, without waiting for the navigation.
        if (state.webView) {
            state.webView->Navigate(kEngineIndexUrl);
            promise.Resolve(true);
            return;
        }
        // A creation begun here is given up as the exception leaves it.
        CreateEngineWebView(promise);
    } catch (...) {
        TraceCurrentException("CallEngineControl.start");
        RejectFailure(promise, "CALL_ENGINE_START_FAILED", PlatformText::Word);
    }
}

}  // namespace

void CallEngineControl::RegisterMembers(ModuleRegistrar<CallEngineControl>& r) {
    r.Initializer(&CallEngineControl::Initialize);
    r.Method(L"start", &CallEngineControl::start);
    r.Method(L"postToEngine", &CallEngineControl::postToEngine);
    r.Method(L"setLayout", &CallEngineControl::setLayout);
    r.Method(L"reload", &CallEngineControl::reload);
    r.Method(L"openDevTools", &CallEngineControl::openDevTools);
    r.Method(L"addListener", &CallEngineControl::addListener);
    r.Method(L"removeListeners", &CallEngineControl::removeListeners);
    r.Event(L"callEngineMessage", &CallEngineControl::callEngineMessage);
    r.Event(L"callEngineTerminated", &CallEngineControl::callEngineTerminated);
}

void CallEngineControl::Initialize(const ReactContext& context) {
    m_context = context;
    // weak_from_this needs this module to be owned by a shared_ptr.
    m_message = engineMessageSource.Bind(weak_from_this(), &CallEngineControl::callEngineMessage);
    m_terminated =
        engineTerminatedSource.Bind(weak_from_this(), &CallEngineControl::callEngineTerminated);
}

void CallEngineControl::start(std::string html, ReactPromise<bool> promise) {
    {
        EngineState& state = Engine();
        std::lock_guard lock(state.mutex);
        // Stored before the handoff, so the main-thread work serves the text of the latest start
        // even when several starts are queued.
        state.html = std::move(html);
    }
    RunOnMainThread(m_context, "CallEngineControl.start",
                    [context = m_context, promise] { StartEngine(context, promise); });
}

void CallEngineControl::postToEngine(std::string script) {
    RunOnMainThread(m_context, "CallEngineControl.postToEngine", [script = std::move(script)] {
        // Engine().webView is read when the work runs, not when it is posted.
        RunScriptInView(Engine().webView.Get(), script);
    });
}

// Example: {mode: "video", reservedBottom: 80} gives videoMode true, a bottom of 80 and a top of
// 0; {fullscreen: true} is also video mode. A value that is no object keeps every default, which
// brings the view back to 1x1.
void CallEngineControl::setLayout(JSValue layout) {
    EngineLayout values;
    if (const JSValueObject* object = layout.TryGetObject()) {
        const JSValue& mode = (*object)["mode"];
        const std::string* modeText = mode.TryGetString();
        values.videoMode =
            (modeText && *modeText == "video") || (*object)["fullscreen"].AsBoolean();
        const JSValue& bottom = (*object)["reservedBottom"];
        const JSValue& top = (*object)["reservedTop"];
        values.reservedBottom = bottom.IsNull() ? 0 : bottom.AsDouble();
        values.reservedTop = top.IsNull() ? 0 : top.AsDouble();
    }
    RunOnMainThread(m_context, "CallEngineControl.setLayout", [values] {
        EngineState& state = Engine();
        state.videoMode = values.videoMode;
        state.reservedBottom = values.reservedBottom;
        state.reservedTop = values.reservedTop;
        ApplyEngineLayout();
    });
}

void CallEngineControl::reload() {
    RunOnMainThread(m_context, "CallEngineControl.reload", [] {
        if (const auto& webView = Engine().webView) webView->Navigate(kEngineIndexUrl);
    });
}

void CallEngineControl::openDevTools() {
    RunOnMainThread(m_context, "CallEngineControl.openDevTools", [] {
        if (const auto& webView = Engine().webView) webView->OpenDevToolsWindow();
    });
}

// Both are accepted and ignored: events go out through the sources bound in Initialize, whatever
// listeners are added.
void CallEngineControl::addListener(std::string) {}

void CallEngineControl::removeListeners(double) {}

void ResetCallEngineForTesting() {
    EngineState& state = Engine();
    // The base part is reset by assignment first; html is then cleared on its own, under the lock.
    static_cast<EngineView&>(state) = EngineView{};
    std::lock_guard lock(state.mutex);
    state.html.clear();
}

HALVOTRA_MODULE_REGISTRATION(CallEngineControl);

}  // namespace HalvotraWindows
