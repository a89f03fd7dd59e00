/*
 * Hosts meeting pages in a WebView2 browser inside a popup window owned by the main window, and
 * keeps that popup placed over the main window's client area. The JavaScript-thread methods check
 * and record their input, then post the real work to the main thread, where one static MeetState
 * holds the view record, the host window, the layout values and the landing origin. open either
 * navigates an existing view or starts creation through the shared steps in kMeetSteps: the
 * configure step hooks browser events to the four event sources, and the finish step lays out and
 * navigates. The main window is subclassed so that each move or resize runs ApplyMeetLayout again.
 * Only `request` is written off the main thread, and always under the mutex.
 */
#include "modules/webengines/MeetWebViewControl.h"

#include <commctrl.h>

#include <mutex>

#include "common/Handles.h"
#include "common/Text.h"
#include "common/Trace.h"
#include "common/WindowClass.h"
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

namespace {

// What open and navigate keep for the main thread, written on JavaScript's thread.
struct MeetRequest {
    // URL of the latest open or navigate.
    std::string url;
    // Script of the latest open.
    std::string script;
};

// The rest of the view record: the main thread's.
struct MeetView : WebViewRecord {
    // Popup created by CreateMeetWebView and destroyed by CloseMeetWebView; the browser controller
    // fills its client area.
    HWND hostWindow = nullptr;
    // JavaScript wants the view shown.
    bool visible = true;
    // The latest layout placed the host window at full size.
    bool shown = false;
    // Band heights handed to MeetFullPlacement together with the DPI scale; they stay 0 until
    // setLayout gives others.
    double reservedTop = 0;
    double reservedBottom = 0;
    // Which pages are the meeting: those of the origin where the latest open or navigate landed.
    LandingOrigin landing;
};

// MeetView is a base so that a reset can assign a fresh MeetView over the main-thread part, while
// the mutex, which cannot be assigned, stays as it is.
struct MeetState : MeetView {
    // Guards `request` only.
    std::mutex mutex;
    MeetRequest request;
};

// Rejection code of open when IsMeetingUrlAllowed refuses the URL; nothing is stored or posted in
// that case.
constexpr char kUrlNotAllowed[] = "MEET_WEBVIEW_URL_NOT_ALLOWED";

// Function-local static built on first use and kept until the process ends; both threads reach the
// same object.
MeetState& Meet() {
    static MeetState state;
    return state;
}

// Set only after a successful registration, so the class is registered once;
// ResetMeetViewForTesting clears it when unregistering succeeds.
bool meetHostClassRegistered = false;

// Parsed on JavaScript's thread and captured by copy into the main-thread task, so MeetState is
// not written from that thread. The defaults apply when layout is not an object or a field is
// null.
struct MeetLayout {
    bool visible = true;
    double reservedTop = 0;
    double reservedBottom = 0;
};

// Bound to the module object initialised last; raised by the browser on the main thread.
EventSource<std::string> meetMessageSource("meetWebViewMessage");
EventSource<std::string> meetOpenWindowSource("meetWebViewOpenWindow");
EventSource<std::string> meetNavigationSource("meetWebViewNavigation");
EventSource<JSValueObject> meetTerminatedSource("meetWebViewTerminated");

// Copies under the lock because open and navigate write `request` on JavaScript's thread; the
// caller gets a value and holds no reference into guarded data.
std::string CopyMeetUrl() {
    MeetState& state = Meet();
    std::lock_guard lock(state.mutex);
    return state.request.url;
}

// Does nothing until a controller, a live host window and a main window all exist. When the view
// is hidden or the main window is minimized, the host becomes 1 by 1 at the client origin;
// otherwise it takes MeetFullPlacement's rectangle. For example, 144 DPI gives a scale of 144 / 96
// = 1.5.
void ApplyMeetLayout() {
    MeetState& state = Meet();
    const HWND main = MainWindowHandle;
    if (!state.controller || !state.hostWindow || !IsWindow(state.hostWindow) || !main) return;
    POINT point{0, 0};
    int width = 1;
    int height = 1;
    bool show = false;
    if (state.visible && !IsIconic(main)) {
        RECT client{};
        GetClientRect(main, &client);
        const double scale = WindowDpi(main) / 96.0;
        const MeetPlacement placement =
            MeetFullPlacement({client.left, client.top, client.right, client.bottom}, scale,
                              state.reservedTop, state.reservedBottom);
        point = {placement.x, placement.y};
        width = placement.width;
        height = placement.height;
        show = true;
    }
    // The host is a popup, so its position is in screen coordinates; the client point is converted
    // before the move.
    ClientToScreen(main, &point);
    SetWindowPos(state.hostWindow, nullptr, point.x, point.y, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    // Moving the window may have run code that released the controller.
    if (!state.controller) return;
    RECT hostClient{};
    GetClientRect(state.hostWindow, &hostClient);
    // Bounds come from the host's client rectangle after the move, which is the area the browser
    // must fill.
    state.controller->put_Bounds(hostClient);
    // Focus moves only on the step from not shown to shown, so layouts repeated while shown do not
    // pull focus into the meeting on every move.
    if (show && !state.shown)
        state.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    state.shown = show;
}

// WM_SIZE keeps the browser filling the host whenever the host is resized; the handle check
// ignores any window other than the current host.
LRESULT CALLBACK MeetHostWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE: {
            MeetState& state = Meet();
            if (state.controller && window == state.hostWindow) {
                RECT client{};
                GetClientRect(window, &client);
                state.controller->put_Bounds(client);
            }
            return 0;
        }
        case WM_CLOSE:
            // Only close() ends the window; neither the user nor the system can.
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

// A single change of the main window can bring WM_WINDOWPOSCHANGED and also WM_MOVE or WM_SIZE, so
// the layout can run more than once per change. Each run recomputes from the current state, and
// every message still reaches DefSubclassProc.
LRESULT CALLBACK MeetParentSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR, DWORD_PTR) {
    if (message == WM_MOVE || message == WM_SIZE || message == WM_WINDOWPOSCHANGED)
        ApplyMeetLayout();
    return DefSubclassProc(window, message, wParam, lParam);
}

// The black stock brush fills whatever part of the host the browser does not paint.
bool RegisterMeetHostClass() noexcept {
    return RegisterWindowClass(kMeetHostClassName, MeetHostWndProc,
                               {.background = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))});
}

// Camera and microphone without a prompt, the open script and the page's messages only for the
// meeting's own origin: a page the meeting links to elsewhere is a stranger, which must not be
// handed what the application put in its script nor speak as the meeting.
bool IsMeetingOrigin(std::wstring_view uri) {
    // Decided entirely by `landing`, which NavigateMeeting and the NavigationStarting handler keep
    // up to date.
    return Meet().landing.Includes(uri);
}

// What open and navigate may go to: web pages, about:blank (which empties the view and stops
// what the meeting page was doing) and nothing at all. Other schemes would hand the view to
// script (javascript:), local files (file:) or content of no origin (data:).
bool IsMeetingUrlAllowed(const std::string& url) {
    // An empty URL passes here, so that open can be called with no URL.
    if (url.empty()) return true;
    const std::wstring wide = Utf8ToWide(url);
    return IsWebUrl(wide) || AsciiEqualIgnoringCase(wide, L"about:blank");
}

// Navigates the view where the application asks: the page where that lands is the meeting.
void NavigateMeeting(ICoreWebView2* webView, const std::string& url) {
    const std::wstring target = Utf8ToWide(url);
    LandingOrigin& landing = Meet().landing;
    // The request is recorded before Navigate is called, so it is already in place when the
    // browser reports the navigation starting. If Navigate fails at once, the request is
    // withdrawn.
    landing.Request(target);
    if (FAILED(webView->Navigate(target.c_str()))) landing.CancelRequest();
}

// Each navigation start, server redirects included, is passed to `landing` with its id and
// redirect flag. If any field cannot be read, the event is dropped.
void OnMeetNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args) {
    UniqueCoTaskMemText uri;
    BOOL redirected = FALSE;
    UINT64 id = 0;
    if (!args || FAILED(args->get_Uri(uri.Put())) || !uri ||
        FAILED(args->get_IsRedirected(&redirected)) || FAILED(args->get_NavigationId(&id)))
        return;
    Meet().landing.Started(uri.Get(), id, redirected != FALSE);
}

// The script is copied under the lock and run outside it. It runs after each completed navigation,
// but only while the current source is of the meeting's origin, so a page reached on another
// origin never receives it.
void RunMeetScriptAfterNavigation(ICoreWebView2* sender) {
    std::string script;
    {
        MeetState& state = Meet();
        std::lock_guard lock(state.mutex);
        script = state.request.script;
    }
    if (script.empty() || !sender) return;
    UniqueCoTaskMemText source;
    if (FAILED(sender->get_Source(source.Put())) || !source || !IsMeetingOrigin(source.Get())) {
        Trace("meeting script after navigation",
              "not run: the page is not of the meeting's origin");
        return;
    }
    RunScriptInView(sender, script);
}

// Takes ownership of the browser-allocated string so it is freed even if Raise throws; a null
// string raises nothing.
void EmitBrowserText(const EventSource<std::string>& source, LPWSTR text) {
    UniqueCoTaskMemText owned(text);
    if (owned) source.Raise(BrowserStringToUtf8(owned.Get()));
}

void ConfigureMeetWebView(ICoreWebView2* webView) {
    EventRegistrationToken token{};
    AddPermissionRule(webView, IsMeetingOrigin);
    AddMessageForwarding(webView, meetMessageSource, IsMeetingOrigin);
    // put_Handled sits outside the try, so the browser opens no window even when reporting the URI
    // throws.
    webView->add_NewWindowRequested(
        MakeHandler<ICoreWebView2NewWindowRequestedEventHandler>(
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) noexcept {
                if (!args) return S_OK;
                try {
                    LPWSTR uri = nullptr;
                    if (SUCCEEDED(args->get_Uri(&uri))) EmitBrowserText(meetOpenWindowSource, uri);
                } catch (...) {
                    TraceCurrentException("meeting new window");
                }
                args->put_Handled(TRUE);
                return S_OK;
            })
            .Get(),
        &token);
    webView->add_NavigationStarting(
        MakeHandler<ICoreWebView2NavigationStartingEventHandler>(
            [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) noexcept {
                try {
                    OnMeetNavigationStarting(args);
                } catch (...) {
                    TraceCurrentException("meeting navigation starting");
                }
                return S_OK;
            })
            .Get(),
        &token);
    // Reports every source change, whether or not the page is of the meeting's origin.
    webView->add_SourceChanged(
        MakeHandler<ICoreWebView2SourceChangedEventHandler>(
            [](ICoreWebView2* sender, ICoreWebView2SourceChangedEventArgs*) noexcept {
                try {
                    LPWSTR source = nullptr;
                    if (sender && SUCCEEDED(sender->get_Source(&source)))
                        EmitBrowserText(meetNavigationSource, source);
                } catch (...) {
                    TraceCurrentException("meeting source changed");
                }
                return S_OK;
            })
            .Get(),
        &token);
    webView->add_NavigationCompleted(
        MakeHandler<ICoreWebView2NavigationCompletedEventHandler>(
            [](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs*) noexcept {
                try {
                    RunMeetScriptAfterNavigation(sender);
                } catch (...) {
                    TraceCurrentException("meeting script after navigation");
                }
                return S_OK;
            })
            .Get(),
        &token);
    AddProcessFailureReport(webView, meetTerminatedSource);
}

// The layout runs first so the browser has its bounds before it navigates. The latest stored URL
// wins over the one creation began with, so a navigate received during creation is honoured.
void FinishMeetCreation(const std::string& creationUrl) {
    ApplyMeetLayout();
    std::string url = CopyMeetUrl();
    if (url.empty()) url = creationUrl;
    NavigateMeeting(Meet().webView.Get(), url);
}

const WebViewCreationSteps kMeetSteps{"MEET_WEBVIEW_CONTROLLER_FAILED", "MEET_WEBVIEW_START_FAILED",
                                      nullptr, &ConfigureMeetWebView, &FinishMeetCreation};

// A second open while creation runs resolves true at once; its URL, already stored in `request`,
// is picked up by FinishMeetCreation. The host starts at 1 by 1 at 0,0, and WS_EX_TOOLWINDOW keeps
// it off the taskbar.
void CreateMeetWebView(const std::string& url, const ReactPromise<bool>& promise) {
    MeetState& state = Meet();
    const HWND main = MainWindowHandle;
    if (!main) {
        promise.Reject(kNoWindow);
        return;
    }
    if (!state.hostWindow || !IsWindow(state.hostWindow)) {
        if (!meetHostClassRegistered) meetHostClassRegistered = RegisterMeetHostClass();
        state.hostWindow =
            CreateWindowExW(WS_EX_TOOLWINDOW, kMeetHostClassName, kMeetHostTitle, WS_POPUP, 0, 0, 1,
                            1, main, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    if (!state.hostWindow) {
        promise.Reject(kNoWindow);
        return;
    }
    if (state.Creating()) {
        promise.Resolve(true);
        return;
    }
    PendingWebViewCreation creation =
        BeginWebViewCreation(kMeetSteps, state, promise, url, state.hostWindow);
    // The main window is subclassed once; the flag records only a successful SetWindowSubclass.
    if (!state.subclassed) {
        state.subclassed =
            SetWindowSubclass(main, MeetParentSubclassProc, kMeetPlacementSubclassId, 0) != FALSE;
    }
    // CloseMeetWebView keeps the environment, so a reopen creates only the controller.
    // ResetMeetViewForTesting drops the environment along with the rest of MeetView.
    if (state.environment) {
        CreateWebViewController(std::move(creation), state.environment.Get());
    } else {
        const std::wstring folder = WebViewUserDataFolder(L"WebView2Meet");
        StartWebViewEnvironment(std::move(creation), folder);
    }
}

void OpenMeetWebView(const ReactContext& context, const std::string& url,
                     const ReactPromise<bool>& promise) {
    AssertMainThread(context);
    MeetState& state = Meet();
    // Setting visible here means an open undoes an earlier close or a hidden layout.
    state.visible = true;
    try {
        if (state.webView) {
            NavigateMeeting(state.webView.Get(), url);
            ApplyMeetLayout();
            promise.Resolve(true);
            return;
        }
        // A creation begun here is given up as the exception leaves it.
        CreateMeetWebView(url, promise);
    } catch (...) {
        TraceCurrentException("MeetWebViewControl.open");
        RejectFailure(promise, "MEET_WEBVIEW_START_FAILED", PlatformText::Word);
    }
}

// The controller is closed before the host window it lives in is destroyed. Clearing `landing`
// leaves no origin counted as the meeting. The main-window subclass stays, but ApplyMeetLayout
// returns early while there is no controller.
void CloseMeetWebView() {
    MeetState& state = Meet();
    // A creation still running was for the host window destroyed below: its completion closes
    // what it brings, and the next open starts afresh on a new host window.
    AbandonWebViewCreation(state);
    if (state.controller) state.controller->Close();
    state.controller.Reset();
    state.webView.Reset();
    state.landing = {};
    state.visible = false;
    state.shown = false;
    if (state.hostWindow && IsWindow(state.hostWindow)) DestroyWindow(state.hostWindow);
    state.hostWindow = nullptr;
}

}  // namespace

void MeetWebViewControl::RegisterMembers(ModuleRegistrar<MeetWebViewControl>& r) {
    r.Initializer(&MeetWebViewControl::Initialize);
    r.Method(L"open", &MeetWebViewControl::open);
    r.Method(L"navigate", &MeetWebViewControl::navigate);
    r.Method(L"postMessage", &MeetWebViewControl::postMessage);
    r.Method(L"setLayout", &MeetWebViewControl::setLayout);
    r.Method(L"close", &MeetWebViewControl::close);
    r.Method(L"addListener", &MeetWebViewControl::addListener);
    r.Method(L"removeListeners", &MeetWebViewControl::removeListeners);
    r.Event(L"meetWebViewMessage", &MeetWebViewControl::meetWebViewMessage);
    r.Event(L"meetWebViewOpenWindow", &MeetWebViewControl::meetWebViewOpenWindow);
    r.Event(L"meetWebViewNavigation", &MeetWebViewControl::meetWebViewNavigation);
    r.Event(L"meetWebViewTerminated", &MeetWebViewControl::meetWebViewTerminated);
}

// Sources hold weak pointers, so binding does not keep the module alive; the revokers undo the
// bindings.
void MeetWebViewControl::Initialize(const ReactContext& context) {
    m_context = context;
    const std::weak_ptr<MeetWebViewControl> self = weak_from_this();
    m_revokers.message = meetMessageSource.Bind(self, &MeetWebViewControl::meetWebViewMessage);
    m_revokers.openWindow =
        meetOpenWindowSource.Bind(self, &MeetWebViewControl::meetWebViewOpenWindow);
    m_revokers.navigation =
        meetNavigationSource.Bind(self, &MeetWebViewControl::meetWebViewNavigation);
    m_revokers.terminated =
        meetTerminatedSource.Bind(self, &MeetWebViewControl::meetWebViewTerminated);
}

// The URL is checked before anything is stored. The request is written on this thread before the
// task is posted, so a creation already running sees the new URL when it finishes. An empty script
// replaces the previous one, and then nothing runs after navigations.
void MeetWebViewControl::open(std::string url, std::string script, ReactPromise<bool> promise) {
    if (!IsMeetingUrlAllowed(url)) {
        promise.Reject(kUrlNotAllowed);
        return;
    }
    {
        MeetState& state = Meet();
        std::lock_guard lock(state.mutex);
        state.request = {url, std::move(script)};
    }
    RunOnMainThread(m_context, "MeetWebViewControl.open",
                    [context = m_context, url = std::move(url), promise] {
                        OpenMeetWebView(context, url, promise);
                    });
}

// A refused URL leaves both the stored request and the view unchanged. An accepted one is stored
// even while no view exists, so a creation in progress navigates there.
void MeetWebViewControl::navigate(std::string url) {
    if (!IsMeetingUrlAllowed(url)) {
        Trace("MeetWebViewControl.navigate",
              "not an http or https URL: the view stays where it is");
        return;
    }
    {
        MeetState& state = Meet();
        std::lock_guard lock(state.mutex);
        state.request.url = url;
    }
    RunOnMainThread(m_context, "MeetWebViewControl.navigate", [url = std::move(url)] {
        try {
            if (const auto& webView = Meet().webView) NavigateMeeting(webView.Get(), url);
        } catch (...) {
            TraceCurrentException("MeetWebViewControl.navigate");
        }
    });
}

// Runs in whatever page is current, with no check of its origin.
void MeetWebViewControl::postMessage(std::string script) {
    RunOnMainThread(m_context, "MeetWebViewControl.postMessage", [script = std::move(script)] {
        RunScriptInView(Meet().webView.Get(), script);
    });
}

// A value that is not an object resets to visible with no reserved bands.
void MeetWebViewControl::setLayout(JSValue layout) {
    MeetLayout values;
    if (const JSValueObject* object = layout.TryGetObject()) {
        const JSValue& visible = (*object)["visible"];
        const JSValue& top = (*object)["reservedTop"];
        const JSValue& bottom = (*object)["reservedBottom"];
        values.visible = visible.IsNull() ? true : visible.AsBoolean();
        values.reservedTop = top.IsNull() ? 0 : top.AsDouble();
        values.reservedBottom = bottom.IsNull() ? 0 : bottom.AsDouble();
    }
    RunOnMainThread(m_context, "MeetWebViewControl.setLayout", [values] {
        MeetState& state = Meet();
        state.visible = values.visible;
        state.reservedTop = values.reservedTop;
        state.reservedBottom = values.reservedBottom;
        ApplyMeetLayout();
    });
}

void MeetWebViewControl::close() {
    RunOnMainThread(m_context, "MeetWebViewControl.close", [] { CloseMeetWebView(); });
}

// Events go out through the sources regardless of listeners, so these two methods have nothing to
// do.
void MeetWebViewControl::addListener(std::string) {}

void MeetWebViewControl::removeListeners(double) {}

// The host window is destroyed before the class is unregistered, because UnregisterClassW fails
// while windows of the class still exist; if it fails, the flag stays set. The main-thread fields
// are reset before `request`, which is reset under the mutex.
void ResetMeetViewForTesting() {
    CloseMeetWebView();
    if (meetHostClassRegistered)
        meetHostClassRegistered = !UnregisterClassW(kMeetHostClassName, GetModuleHandleW(nullptr));
    MeetState& state = Meet();
    static_cast<MeetView&>(state) = MeetView{};
    std::lock_guard lock(state.mutex);
    state.request = {};
}

HALVOTRA_MODULE_REGISTRATION(MeetWebViewControl);

}  // namespace HalvotraWindows
