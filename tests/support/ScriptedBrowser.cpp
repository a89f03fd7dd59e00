/*
 * Imitates the WebView2 runtime for tests. Engine installs a loader hook whose environments create
 * controllers and web views; these log what the code under test asks for into one ViewLog per view
 * and raise its handlers when a test acts as the page. Each completion is queued on Core's work
 * deque and run one per posted message on a message-only window, so it arrives later on the owner
 * thread's message loop. SetHeld pauses this and RunNextWaiting runs one item by hand. Queued
 * completions hold Core weakly, so one that outlives it does nothing. Armed failures are consumed
 * by the next matching request.
 */
#include "tests/support/ScriptedBrowser.h"

#include <wrl/client.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <stdexcept>

#include "common/MessageWindow.h"
#include "common/ComObject.h"
#include "common/Handles.h"
#include "common/WindowClass.h"
#include "platform/webview2/WebView2EnvironmentOptions.h"
#include "platform/webview2/WebView2Loader.h"
#include "platform/winrt/UriParts.h"

namespace HalvotraWindows::ScriptedBrowser {

using Microsoft::WRL::ComPtr;

namespace {

// Tells the work window to run one queued item; it is private to this file's window class.
constexpr UINT kRunWork = WM_APP + 0x57;
// The engine the loader reaches now; a later engine replaces an earlier one.
const void* installedEngine = nullptr;
// The message-only window carrying kRunWork is registered under this name.
constexpr wchar_t kWorkWindowClass[] = L"HalvotraScriptedBrowserWork";

// Declared here and defined after Core, because its body calls Core::RunOne.
LRESULT CALLBACK WorkWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// '*' matches any run of characters, as in the browser's resource filters.
bool MatchesFilter(std::wstring_view uri, std::wstring_view pattern) {
    // An empty pattern matches only an empty remainder.
    if (pattern.empty()) return uri.empty();
    if (pattern[0] == L'*') {
        for (size_t skip = 0; skip <= uri.size(); ++skip) {
            if (MatchesFilter(uri.substr(skip), pattern.substr(1))) return true;
        }
        return false;
    }
    // Any other pattern character must equal the URI character exactly, case included.
    return !uri.empty() && uri[0] == pattern[0] && MatchesFilter(uri.substr(1), pattern.substr(1));
}

void RegisterBrowserClasses() {
    // Child windows are given the browser's class names so that code searching a host's children
    // by class finds them. With DefWindowProcW they have no behaviour of their own.
    for (const wchar_t* name :
         {L"Chrome_WidgetWin_1", L"Chrome_WidgetWin_0", L"Chrome_RenderWidgetHostHWND"}) {
        RegisterWindowClassOnce(name, DefWindowProcW);
    }
}

}  // namespace

class ResponseObject;
class WebViewObject;

// State shared through a shared_ptr by Engine and every object it creates. Queued completions
// reach it only through weak pointers.
struct Core {
    // Set when Core is built, on Engine's thread. Calls from other threads are counted, not
    // refused.
    DWORD ownerThread = GetCurrentThreadId();
    HWND workWindow = nullptr;
    std::wstring bridgeScript;
    // Completions waiting to run, first in first out. Each holds the handler it will invoke.
    std::deque<std::function<void()>> work;

    // Armed by FailNextEnvironment and cleared by the next environment request, whether or not it
    // fails.
    std::optional<StepFailure> environmentFailure;
    std::optional<StepFailure> controllerFailure;
    // Armed by NextControllerHasNoWebView. It is consumed only by a controller request that gets
    // past an AtOnce failure.
    bool nextWithoutWebView = false;
    // Each completed navigation records this value when it finishes.
    bool navigationsSucceed = true;
    // Maps a URI to the URI it redirects to. Load follows the chain.
    std::map<std::wstring, std::wstring> redirects;
    // Shared by all views so navigation ids are unique across the engine; the first id is 1.
    uint64_t lastNavigationId = 0;
    // While true, posted messages still arrive but run nothing.
    bool held = false;
    // When true, a controller whose parent is gone still completes, with a top-level popup window.
    bool completesForMissingParents = false;

    std::vector<EnvironmentRequest> environmentRequests;
    std::vector<HWND> controllerRequests;
    std::vector<std::shared_ptr<ViewLog>> views;
    std::vector<ComPtr<WebViewObject>> webViews;  // by view index; null when none was given
    // Every response this engine made. Request recognises a handler's response by pointer identity
    // against this list.
    std::vector<ComPtr<ResponseObject>> responses;
    int offThreadCalls = 0;
    int handlerFailures = 0;
    int liveEnvironments = 0;
    // These counts rise in the constructors and fall in the destructors, so they show how many
    // objects are still referenced.
    int liveControllers = 0;

    void CheckThread() {
        if (GetCurrentThreadId() != ownerThread) ++offThreadCalls;
    }
    // One message is posted per item. Messages that arrive while held run nothing, which is why
    // SetHeld(false) posts again.
    void Post(std::function<void()> item) {
        work.push_back(std::move(item));
        PostMessageW(workWindow, kRunWork, 0, 0);
    }
    void RunOne() {
        if (!held) RunFront();
    }
    // The item is moved out and popped before it runs, so an item that posts more work or clears
    // the queue does not disturb this step.
    bool RunFront() {
        if (work.empty()) return false;
        auto item = std::move(work.front());
        work.pop_front();
        item();
        return true;
    }
};

namespace {

LRESULT CALLBACK WorkWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRunWork) {
        // The Core pointer is put in window data right after the window is created. Until then, or
        // with no pointer, the message is swallowed.
        if (auto* core = reinterpret_cast<Core*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            core->RunOne();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

// Holds a response's contents. It is found again only by identity through Core::responses.
class ResponseObject final : public ComObject<ICoreWebView2WebResourceResponse> {
public:
    explicit ResponseObject(ServedResponse contents) : contents(std::move(contents)) {}
    ServedResponse contents;
};

// Common base for the event argument objects raised by the web view.
template <class Interface>
class ArgsObject : public ComObject<Interface> {};

class ResourceArgs final : public ArgsObject<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    // Keeps whatever the handler sets. Request later checks whether it is one of this engine's
    // responses.
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
        response = value;
        return S_OK;
    }
    ComPtr<ICoreWebView2WebResourceResponse> response;
};

class PermissionArgs final : public ArgsObject<ICoreWebView2PermissionRequestedEventArgs> {
public:
    PermissionArgs(COREWEBVIEW2_PERMISSION_KIND kind, std::wstring uri)
        : kind(kind), uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
        if (!value) return E_POINTER;
        *value = CoTaskMemString(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* value) override {
        if (!value) return E_POINTER;
        *value = kind;
        return S_OK;
    }
    // The handler's decision, read back by RequestPermission. It stays DEFAULT when no handler
    // sets it.
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
        state = value;
        return S_OK;
    }
    COREWEBVIEW2_PERMISSION_KIND kind;
    std::wstring uri;
    COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

class MessageArgs final : public ArgsObject<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    MessageArgs(std::wstring source, std::optional<std::wstring> text)
        : source(std::move(source)), text(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
        if (!value) return E_POINTER;
        *value = CoTaskMemString(source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
        if (!value) return E_POINTER;
        *value = nullptr;
        // The browser's answer for a message that is not a string.
        if (!text) return E_INVALIDARG;
        *value = CoTaskMemString(*text);
        return S_OK;
    }
    std::wstring source;
    std::optional<std::wstring> text;
};

class NewWindowArgs final : public ArgsObject<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit NewWindowArgs(std::wstring uri) : uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
        if (!value) return E_POINTER;
        *value = CoTaskMemString(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value != FALSE;
        return S_OK;
    }
    std::wstring uri;
    bool handled = false;
};

class NavigationStartingArgs final : public ArgsObject<ICoreWebView2NavigationStartingEventArgs> {
public:
    explicit NavigationStartingArgs(NavigationStart start) : start(std::move(start)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
        if (!value) return E_POINTER;
        *value = CoTaskMemString(start.uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
        if (!value) return E_POINTER;
        *value = start.redirected ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
        if (!value) return E_POINTER;
        *value = start.id;
        return S_OK;
    }
    NavigationStart start;
};

class SourceChangedArgs final : public ArgsObject<ICoreWebView2SourceChangedEventArgs> {};
class NavigationCompletedArgs final : public ArgsObject<ICoreWebView2NavigationCompletedEventArgs> {
};
class ProcessFailedArgs final : public ArgsObject<ICoreWebView2ProcessFailedEventArgs> {};

// One web view per controller that has one. It logs calls into the shared ViewLog and raises
// registered handlers as page events occur.
class WebViewObject final : public ComObject<ICoreWebView2> {
public:
    WebViewObject(std::shared_ptr<Core> core, std::shared_ptr<ViewLog> log)
        : m_core(std::move(core)), m_log(std::move(log)) {}

    // The source is the URI of the last load that ran, not the last one asked for.
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        m_core->CheckThread();
        if (!uri) return E_POINTER;
        *uri = CoTaskMemString(m_log->source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        m_core->CheckThread();
        // Only absolute URIs are accepted. A rejected one is neither logged nor loaded.
        if (!uri || !winrt::Windows::Foundation::ParseAbsoluteUri(uri)) return E_INVALIDARG;
        // Logged at once, while the load itself waits in the work queue.
        m_log->navigations.push_back(uri);
        LoadLater(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                           EventRegistrationToken* token) override {
        return Add(m_navigationStarting, handler, token, "NavigationStarting");
    }
    HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* handler,
                                                EventRegistrationToken* token) override {
        return Add(m_sourceChanged, handler, token, "SourceChanged");
    }
    HRESULT STDMETHODCALLTYPE
    add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                            EventRegistrationToken* token) override {
        return Add(m_navigationCompleted, handler, token, "NavigationCompleted");
    }
    HRESULT STDMETHODCALLTYPE
    add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                            EventRegistrationToken* token) override {
        return Add(m_permissionRequested, handler, token, "PermissionRequested");
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token) override {
        return Add(m_processFailed, handler, token, "ProcessFailed");
    }
    // Recorded only; the scripts take effect when the next document loads, and the completion
    // handler is never called.
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR javaScript,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override {
        m_core->CheckThread();
        if (!javaScript) return E_INVALIDARG;
        m_log->documentScripts.push_back(javaScript);
        return S_OK;
    }
    // Records the script together with the document it ran in. The completion handler is never
    // called.
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript,
                                            ICoreWebView2ExecuteScriptCompletedHandler*) override {
        m_core->CheckThread();
        if (!javaScript) return E_INVALIDARG;
        m_log->executedScripts.push_back(javaScript);
        m_log->scriptDocuments.push_back(m_log->source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                           EventRegistrationToken* token) override {
        return Add(m_webMessageReceived, handler, token, "WebMessageReceived");
    }
    HRESULT STDMETHODCALLTYPE
    add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                           EventRegistrationToken* token) override {
        return Add(m_newWindowRequested, handler, token, "NewWindowRequested");
    }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
        m_core->CheckThread();
        ++m_log->devToolsOpened;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                             EventRegistrationToken* token) override {
        return Add(m_webResourceRequested, handler, token, "WebResourceRequested");
    }
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        // Each filter is stored with its context at the same index.
        m_core->CheckThread();
        if (!uri) return E_INVALIDARG;
        m_log->filters.push_back(uri);
        m_log->filterContexts.push_back(context);
        return S_OK;
    }

    // Page side. Each navigation has an id of its own from the moment it is asked for.
    void LoadLater(std::wstring uri) {
        // The reference keeps the web view alive until the queued load runs, even if the
        // controller is released first.
        ComPtr<WebViewObject> self(this);
        // The id is taken at request time, so ids follow the order of requests, not of loads.
        const uint64_t id = ++m_core->lastNavigationId;
        m_core->Post([self, uri = std::move(uri), id] { self->Load(uri, id); });
    }
    void Load(std::wstring uri, uint64_t id) {
        // The order is: NavigationStarting for the URI asked for, one more per redirect hop with
        // the same id, a document-scripts snapshot, the page request, SourceChanged and
        // NavigationCompleted. With redirects a→b and b→c, starts are a (not redirected), b and c
        // (redirected), and the source ends as c.
        Start({uri, id, false});
        // A bounded chain, as a browser gives up on endless redirects.
        for (int hop = 0; hop < 20; ++hop) {
            // Each hop is looked up again, so at most 20 redirects are followed after the first
            // URI.
            const auto redirect = m_core->redirects.find(uri);
            if (redirect == m_core->redirects.end()) break;
            uri = redirect->second;
            Start({uri, id, true});
        }
        // The new document runs the scripts registered so far.
        m_documentScripts = m_log->documentScripts;
        // The page's own request goes through the resource filters like any other resource.
        Request(uri);
        m_log->source = uri;
        Raise(m_sourceChanged, MakeComObject<SourceChangedArgs>().Get());
        // The source changes and NavigationCompleted is raised even when navigationsSucceed is
        // false; only the logged flag differs.
        m_log->completedNavigations.push_back({uri, m_core->navigationsSucceed});
        Raise(m_navigationCompleted, MakeComObject<NavigationCompletedArgs>().Get());
    }
    ServedResponse Request(const std::wstring& uri) {
        ServedResponse served;
        served.uri = uri;
        const bool filtered =
            std::any_of(m_log->filters.begin(), m_log->filters.end(),
                        [&](const std::wstring& pattern) { return MatchesFilter(uri, pattern); });
        // Unfiltered requests are neither raised nor logged; they return with answered false.
        if (!filtered) return served;
        const auto args = MakeComObject<ResourceArgs>();
        Raise(m_webResourceRequested, args.Get());
        // A response not created by this engine leaves answered false, even though the handler set
        // one.
        if (args->response) {
            for (const auto& response : m_core->responses) {
                if (response.Get() == args->response.Get()) {
                    served = response->contents;
                    // The stored response carries no URI of its own, so the requested one is
                    // written back in.
                    served.uri = uri;
                    served.answered = true;
                }
            }
        }
        m_log->served.push_back(served);
        return served;
    }
    bool PostThroughBridge(const std::wstring& text) {
        // Checks the snapshot taken at the last load, so a bridge script registered after a page
        // loads only takes effect on the next document.
        if (std::find(m_documentScripts.begin(), m_documentScripts.end(), m_core->bridgeScript) ==
            m_documentScripts.end())
            return false;
        Raise(m_webMessageReceived, MakeComObject<MessageArgs>(m_log->source, text).Get());
        return true;
    }
    // An empty optional raises a message that is not a string; TryGetWebMessageAsString then
    // fails.
    void PostWithBrowserFunction(const std::optional<std::wstring>& text) {
        Raise(m_webMessageReceived, MakeComObject<MessageArgs>(m_log->source, text).Get());
    }
    COREWEBVIEW2_PERMISSION_STATE RequestPermission(COREWEBVIEW2_PERMISSION_KIND kind,
                                                    const std::wstring& uri) {
        const auto args = MakeComObject<PermissionArgs>(kind, uri);
        Raise(m_permissionRequested, args.Get());
        return args->state;
    }
    bool OpenWindow(const std::wstring& uri) {
        const auto args = MakeComObject<NewWindowArgs>(uri);
        Raise(m_newWindowRequested, args.Get());
        return args->handled;
    }
    void FailProcess() { Raise(m_processFailed, MakeComObject<ProcessFailedArgs>().Get()); }

private:
    void Start(NavigationStart start) {
        m_log->startedNavigations.push_back(start);
        // Logged before raising, so a handler already sees the start recorded.
        Raise(m_navigationStarting, MakeComObject<NavigationStartingArgs>(std::move(start)).Get());
    }
    template <class Handler>
    HRESULT Add(std::vector<ComPtr<Handler>>& list, Handler* handler, EventRegistrationToken* token,
                const char* name) {
        m_core->CheckThread();
        if (!handler || !token) return E_POINTER;
        list.emplace_back(handler);
        m_log->handlerRegistrations.push_back(name);
        // Tokens count from 1 for each view. No remove methods exist, so handlers stay registered
        // for the view's lifetime.
        token->value = ++m_nextToken;
        return S_OK;
    }
    template <class Handler, class Args>
    void Raise(const std::vector<ComPtr<Handler>>& list, Args* args) {
        // Raises over a copy, so a handler registering another handler during Invoke cannot
        // invalidate the loop. The new handler is first called on the next raise.
        const auto handlers = list;
        for (const auto& handler : handlers) {
            // A failing handler is counted, and the remaining handlers still run.
            if (FAILED(handler->Invoke(this, args))) ++m_core->handlerFailures;
        }
    }

    std::shared_ptr<Core> m_core;
    std::shared_ptr<ViewLog> m_log;
    std::vector<std::wstring> m_documentScripts;
    int64_t m_nextToken = 0;
    std::vector<ComPtr<ICoreWebView2NavigationStartingEventHandler>> m_navigationStarting;
    std::vector<ComPtr<ICoreWebView2SourceChangedEventHandler>> m_sourceChanged;
    std::vector<ComPtr<ICoreWebView2NavigationCompletedEventHandler>> m_navigationCompleted;
    std::vector<ComPtr<ICoreWebView2PermissionRequestedEventHandler>> m_permissionRequested;
    std::vector<ComPtr<ICoreWebView2ProcessFailedEventHandler>> m_processFailed;
    std::vector<ComPtr<ICoreWebView2WebMessageReceivedEventHandler>> m_webMessageReceived;
    std::vector<ComPtr<ICoreWebView2NewWindowRequestedEventHandler>> m_newWindowRequested;
    std::vector<ComPtr<ICoreWebView2WebResourceRequestedEventHandler>> m_webResourceRequested;
};

// Controls the host windows of one view. It holds its web view, which may be null, and logs every
// call.
class ControllerObject final : public ComObject<ICoreWebView2Controller, ICoreWebView2Controller2> {
public:
    ControllerObject(std::shared_ptr<Core> core, std::shared_ptr<ViewLog> log,
                     ComPtr<WebViewObject> webView)
        : m_core(std::move(core)), m_log(std::move(log)), m_webView(std::move(webView)) {
        ++m_core->liveControllers;
    }

    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) override {
        m_core->CheckThread();
        // After Close, these methods return ERROR_INVALID_STATE. Close and
        // put_DefaultBackgroundColor keep working.
        if (m_closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        m_log->visibility.push_back(isVisible);
        // SW_SHOWNA shows the window without activating it.
        ShowWindow(m_log->window, isVisible ? SW_SHOWNA : SW_HIDE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        m_core->CheckThread();
        if (m_closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        m_log->bounds.push_back(bounds);
        // The outer window takes the bounds in its parent. The inner and render windows sit at
        // their own parent's origin at the same size.
        const int width = bounds.right - bounds.left;
        const int height = bounds.bottom - bounds.top;
        SetWindowPos(m_log->window, nullptr, bounds.left, bounds.top, width, height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        SetWindowPos(m_log->inner, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        SetWindowPos(m_log->render, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        m_core->CheckThread();
        if (m_closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        m_log->focusMoves.push_back(reason);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        m_core->CheckThread();
        // Each call is counted. Repeated calls are harmless, since DestroyWindows checks the
        // window first.
        ++m_log->closeCalls;
        DestroyWindows();
        m_closed = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) override {
        m_core->CheckThread();
        if (!coreWebView2) return E_POINTER;
        *coreWebView2 = nullptr;
        if (m_closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        // A view made without a web view returns S_OK with a null pointer.
        if (m_webView) {
            *coreWebView2 = m_webView.Get();
            // The caller owns the returned reference.
            m_webView->AddRef();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
        m_core->CheckThread();
        m_log->backgroundColors.push_back(color);
        return S_OK;
    }

private:
    // Releasing a controller without Close closes it.
    ~ControllerObject() override {
        DestroyWindows();
        --m_core->liveControllers;
    }
    void DestroyWindows() {
        // Destroying the outer window also destroys the inner and render windows, which are its
        // descendants.
        if (m_log->window && IsWindow(m_log->window)) DestroyWindow(m_log->window);
    }

    std::shared_ptr<Core> m_core;
    std::shared_ptr<ViewLog> m_log;
    ComPtr<WebViewObject> m_webView;
    bool m_closed = false;
};

class EnvironmentObject final : public ComObject<ICoreWebView2Environment> {
public:
    explicit EnvironmentObject(std::shared_ptr<Core> core) : m_core(std::move(core)) {
        ++m_core->liveEnvironments;
    }

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        m_core->CheckThread();
        if (!handler) return E_POINTER;
        m_core->controllerRequests.push_back(parent);
        const auto failure = std::exchange(m_core->controllerFailure, std::nullopt);
        if (failure == StepFailure::AtOnce) return E_FAIL;
        const bool withoutWebView = std::exchange(m_core->nextWithoutWebView, false);
        // The handler is kept alive until the queued completion runs or the queue is cleared.
        ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> keep(handler);
        std::weak_ptr<Core> weakCore = m_core;
        m_core->Post([weakCore, keep, parent, failure, withoutWebView] {
            const auto core = weakCore.lock();
            if (!core) return;
            if (failure == StepFailure::InCompletion) {
                keep->Invoke(E_FAIL, nullptr);
                return;
            }
            if (failure == StepFailure::Null) {
                keep->Invoke(S_OK, nullptr);
                return;
            }
            // The parent is checked when the completion runs, so a parent destroyed after the
            // request still fails.
            const bool parentAlive = IsWindow(parent) != FALSE;
            if (!parentAlive && !core->completesForMissingParents) {
                keep->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), nullptr);
                return;
            }
            auto log = std::make_shared<ViewLog>();
            log->parent = parent;
            log->hasWebView = !withoutWebView;
            const HINSTANCE instance = GetModuleHandleW(nullptr);
            // Without a live parent the window is made top-level, since it cannot be a child of
            // nothing.
            log->window =
                CreateWindowExW(0, L"Chrome_WidgetWin_1", L"",
                                (parentAlive ? WS_CHILD : WS_POPUP) | WS_CLIPCHILDREN, 0, 0, 0, 0,
                                parentAlive ? parent : nullptr, nullptr, instance, nullptr);
            log->inner = CreateWindowExW(0, L"Chrome_WidgetWin_0", L"", WS_CHILD | WS_VISIBLE, 0, 0,
                                         0, 0, log->window, nullptr, instance, nullptr);
            log->render =
                CreateWindowExW(0, L"Chrome_RenderWidgetHostHWND", L"", WS_CHILD | WS_VISIBLE, 0, 0,
                                0, 0, log->inner, nullptr, instance, nullptr);
            ComPtr<WebViewObject> webView;
            if (!withoutWebView) webView = MakeComObject<WebViewObject>(core, log);
            core->views.push_back(log);
            // A null entry is still pushed, so webViews and views share indices.
            core->webViews.push_back(webView);
            const auto controller = MakeComObject<ControllerObject>(core, log, webView);
            keep->Invoke(S_OK, controller.Get());
        });
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(
        IStream* content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers,
        ICoreWebView2WebResourceResponse** response) override {
        m_core->CheckThread();
        if (!response) return E_POINTER;
        ServedResponse contents;
        contents.status = statusCode;
        // A null reason or null headers are stored as empty text.
        contents.reason = reasonPhrase ? reasonPhrase : L"";
        contents.headers = headers ? headers : L"";
        if (content) {
            LARGE_INTEGER start{};
            // Rewinding first makes a stream that was already read still yield its whole body.
            content->Seek(start, STREAM_SEEK_SET, nullptr);
            char buffer[4096];
            ULONG read = 0;
            // Reads until Read fails or returns no bytes, appending each chunk.
            while (SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0)
                contents.body.append(buffer, read);
        }
        auto object = MakeComObject<ResponseObject>(std::move(contents));
        // Keeping it here lets Request match it by identity and keeps it alive after the handler
        // drops it.
        m_core->responses.push_back(object);
        *response = object.Get();
        // The caller owns the returned reference.
        object->AddRef();
        return S_OK;
    }

private:
    ~EnvironmentObject() override { --m_core->liveEnvironments; }
    std::shared_ptr<Core> m_core;
};

Engine::Engine(std::wstring bridgeScript) : m_core(std::make_shared<Core>()) {
    RegisterBrowserClasses();
    m_core->bridgeScript = std::move(bridgeScript);
    // The work window must exist before any Post, because Post sends its messages to this window.
    m_core->workWindow = CreateMessageOnlyWindow(kWorkWindowClass, WorkWindowProc);
    SetWindowLongPtrW(m_core->workWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(m_core.get()));
    std::weak_ptr<Core> weakCore = m_core;
    // Marks this engine as the newest; only the newest removes the hook when destroyed.
    installedEngine = m_core.get();
    SetWebView2LoaderForTesting(
        [weakCore](PCWSTR browserFolder, PCWSTR userDataFolder,
                   ICoreWebView2EnvironmentOptions* options,
                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) -> HRESULT {
            const auto core = weakCore.lock();
            // A hook that outlives its engine reports the browser as not found.
            if (!core) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            core->CheckThread();
            if (!handler) return E_POINTER;
            EnvironmentRequest request;
            request.hasBrowserFolder = browserFolder != nullptr;
            request.userDataFolder = userDataFolder ? userDataFolder : L"";
            request.hasOptions = options != nullptr;
            if (options) {
                UniqueCoTaskMemText text;
                if (SUCCEEDED(options->get_AdditionalBrowserArguments(text.Put())) && text)
                    request.additionalBrowserArguments = text.Get();
                if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(text.Put())) && text)
                    request.targetCompatibleBrowserVersion = text.Get();
            }
            core->environmentRequests.push_back(request);
            // Consumed even on success, so an armed failure affects exactly one request.
            const auto failure = std::exchange(core->environmentFailure, std::nullopt);
            if (failure == StepFailure::AtOnce) return E_FAIL;
            ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> keep(handler);
            std::weak_ptr<Core> later = core;
            core->Post([later, keep, failure] {
                const auto core = later.lock();
                if (!core) return;
                if (failure == StepFailure::InCompletion) {
                    keep->Invoke(E_FAIL, nullptr);
                } else if (failure == StepFailure::Null) {
                    keep->Invoke(S_OK, nullptr);
                } else {
                    // Each successful request gets a new environment, counted by liveEnvironments
                    // while it is referenced.
                    keep->Invoke(S_OK, MakeComObject<EnvironmentObject>(core).Get());
                }
            });
            return S_OK;
        });
}

Engine::~Engine() {
    // An older engine destroyed after a newer one was installed leaves the newer hook in place.
    if (installedEngine == m_core.get()) {
        SetWebView2LoaderForTesting(nullptr);
        installedEngine = nullptr;
    }
    // With the window gone, no further kRunWork messages can run anything.
    if (m_core->workWindow) DestroyWindow(m_core->workWindow);
    // Pending completions go unrun, and the handlers they hold are released.
    m_core->work.clear();
    // Drops the engine's references. Objects still held by the code under test keep Core alive
    // through their shared pointers.
    m_core->webViews.clear();
    m_core->responses.clear();
}

void Engine::FailNextEnvironment(StepFailure failure) {
    m_core->environmentFailure = failure;
}
void Engine::FailNextController(StepFailure failure) {
    m_core->controllerFailure = failure;
}
void Engine::NextControllerHasNoWebView() {
    m_core->nextWithoutWebView = true;
}
// Messages that arrived while held ran nothing, so releasing posts one message per waiting item.
// For example, three items queued while held get three new messages.
void Engine::SetHeld(bool held) {
    m_core->held = held;
    if (!held) {
        for (size_t item = 0; item < m_core->work.size(); ++item)
            PostMessageW(m_core->workWindow, kRunWork, 0, 0);
    }
}
// Runs the oldest item even while held. It returns false when the queue is empty.
bool Engine::RunNextWaiting() {
    return m_core->RunFront();
}
void Engine::SetCompletesForMissingParents(bool completes) {
    m_core->completesForMissingParents = completes;
}
void Engine::SetNavigationsSucceed(bool succeed) {
    m_core->navigationsSucceed = succeed;
}
// A second call for the same source replaces its target.
void Engine::RedirectNavigations(const std::wstring& from, const std::wstring& to) {
    m_core->redirects[from] = to;
}
const std::vector<EnvironmentRequest>& Engine::EnvironmentRequests() const {
    return m_core->environmentRequests;
}
const std::vector<HWND>& Engine::ControllerRequests() const {
    return m_core->controllerRequests;
}
size_t Engine::ViewCount() const {
    return m_core->views.size();
}
const ViewLog& Engine::View(size_t index) const {
    // The at call throws for an index with no view.
    return *m_core->views.at(index);
}
size_t Engine::PendingWork() const {
    return m_core->work.size();
}
int Engine::OffThreadCalls() const {
    return m_core->offThreadCalls;
}
int Engine::HandlerFailures() const {
    return m_core->handlerFailures;
}
int Engine::LiveEnvironments() const {
    return m_core->liveEnvironments;
}
int Engine::LiveControllers() const {
    return m_core->liveControllers;
}

namespace {
// A bad index throws out_of_range, and a view created without a web view throws logic_error.
WebViewObject& WebViewAt(Core& core, size_t index) {
    const auto& webView = core.webViews.at(index);
    if (!webView) throw std::logic_error("that controller has no web view");
    return *webView.Get();
}
}  // namespace

bool Engine::PostThroughBridge(size_t index, const std::wstring& stringForm) {
    return WebViewAt(*m_core, index).PostThroughBridge(stringForm);
}
void Engine::PostWithBrowserFunction(size_t index, const std::optional<std::wstring>& text) {
    WebViewAt(*m_core, index).PostWithBrowserFunction(text);
}
COREWEBVIEW2_PERMISSION_STATE Engine::RequestPermission(size_t index,
                                                        COREWEBVIEW2_PERMISSION_KIND kind,
                                                        const std::wstring& uri) {
    return WebViewAt(*m_core, index).RequestPermission(kind, uri);
}
bool Engine::OpenWindow(size_t index, const std::wstring& uri) {
    return WebViewAt(*m_core, index).OpenWindow(uri);
}
void Engine::FailProcess(size_t index) {
    WebViewAt(*m_core, index).FailProcess();
}
// Runs synchronously, unlike a navigation.
ServedResponse Engine::RequestResource(size_t index, const std::wstring& uri) {
    return WebViewAt(*m_core, index).Request(uri);
}
// Queued like Navigate, but not added to the log of navigations asked for through the interface.
void Engine::FollowLink(size_t index, const std::wstring& uri) {
    WebViewAt(*m_core, index).LoadLater(uri);
}

}  // namespace HalvotraWindows::ScriptedBrowser
