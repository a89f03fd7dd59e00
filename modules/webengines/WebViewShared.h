#pragma once
// What the call engine view and the meeting view share: browser arguments, bridge script,
// user-data folders, the creation sequence environment -> controller -> web view as one object
// the record awaits, page messages, scripts and the camera and microphone rule. Each module
// instantiates these with its own record, steps and events; nothing is shared between the two at
// run time.
#include <windows.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/Handles.h"
#include "platform/react/EventSource.h"
#include "platform/react/ReactPromise.h"
#include "platform/webview2/WebView2.h"

namespace HalvotraWindows {

inline constexpr wchar_t kWebViewBrowserArguments[] =
    L"--autoplay-policy=no-user-gesture-required --disable-background-timer-throttling "
    L"--disable-backgrounding-occluded-windows --disable-renderer-backgrounding";

// Gives every page window.ReactNativeWebView.postMessage, which posts the String form of its
// argument, so the host always receives text.
inline constexpr wchar_t kBridgeScript[] =
    L"window.ReactNativeWebView={postMessage:function(d){window.chrome.webview.postMessage(String("
    L"d));}};";

inline constexpr char kRuntimeUnavailable[] = "WEBVIEW2_RUNTIME_UNAVAILABLE";
inline constexpr char kNoWindow[] = "NO_WINDOW";

// The fields of a module's view record that both modules have, all of them the main thread's,
// where the module's work is handed (RunOnMainThread) and the browser calls back. A plain value:
// the strings JavaScript writes, and the mutex that guards them, are kept beside it by each
// module, so that a test starts afresh by assigning a new one.
struct WebViewRecord {
    Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment;
    Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller;
    Microsoft::WRL::ComPtr<ICoreWebView2> webView;
    // The identity of the creation whose completion is awaited, 0 when none is. No identity is
    // given twice in the process, so a completion that arrives for a creation given up (the
    // meeting view's close, a test's reset) knows it is no longer wanted.
    uint64_t creation = 0;
    // The module's subclass of the main window is installed.
    bool subclassed = false;

    bool Creating() const noexcept { return creation != 0; }
};

// The module-specific steps of a creation; one constant instance per module.
struct WebViewCreationSteps {
    const char* controllerFailureText;
    const char* startFailureText;
    // After put_IsVisible; may be null.
    void (*afterVisible)(ICoreWebView2Controller* controller);
    // Registers the module's filters and handlers on a new web view (after the bridge script).
    void (*configure)(ICoreWebView2* webView);
    // Lays the view out and navigates it to its first URL; creationUrl is the URL the creation was
    // started with (empty for the call engine).
    void (*finish)(const std::string& creationUrl);
};

// One creation of a view, environment -> controller -> web view, and what its completions need:
// the module's steps and record, the promise of the call that began it, the URL it began with, the
// parent window and an identity of its own. The completion handlers hold it.
class WebViewCreation : public std::enable_shared_from_this<WebViewCreation> {
public:
    // The record awaits the new creation from now on (BeginWebViewCreation makes them).
    WebViewCreation(const WebViewCreationSteps& steps, WebViewRecord& record,
                    Microsoft::ReactNative::ReactPromise<bool> promise, std::string url,
                    HWND parent);
    WebViewCreation(const WebViewCreation&) = delete;
    WebViewCreation& operator=(const WebViewCreation&) = delete;

    // Whether the record still awaits this creation.
    bool IsAwaited() const noexcept { return m_record.creation == m_identity; }
    // The record awaits this creation no more (if it still did); the promise is left as it is.
    void StopAwaiting() noexcept;
    // Ends the creation as failed: the record stops awaiting it, then the promise is rejected.
    void Fail(const char* text) noexcept;

    void OnEnvironmentCreated(HRESULT result, ICoreWebView2Environment* environment) noexcept;
    void OnControllerCreated(HRESULT result, ICoreWebView2Controller* controller) noexcept;

    const WebViewCreationSteps& Steps() const noexcept { return m_steps; }
    HWND Parent() const noexcept { return m_parent; }

private:
    const WebViewCreationSteps& m_steps;
    WebViewRecord& m_record;
    Microsoft::ReactNative::ReactPromise<bool> m_promise;
    std::string m_url;
    HWND m_parent;
    uint64_t m_identity;
};

// A creation begun and not yet in the browser's hands. Unless committed, its end gives the
// creation up, as AbandonWebViewCreation does: an exception on the way leaves no creation awaited.
class PendingWebViewCreation {
public:
    explicit PendingWebViewCreation(std::shared_ptr<WebViewCreation> creation) noexcept
        : m_creation(std::move(creation)) {}
    PendingWebViewCreation(PendingWebViewCreation&& other) noexcept
        : m_creation(std::move(other.m_creation)) {}
    PendingWebViewCreation& operator=(PendingWebViewCreation&&) = delete;
    ~PendingWebViewCreation() {
        if (m_creation) m_creation->StopAwaiting();
    }

    const std::shared_ptr<WebViewCreation>& operator->() const noexcept { return m_creation; }
    const std::shared_ptr<WebViewCreation>& Get() const noexcept { return m_creation; }
    // The browser holds the creation now, or it has already ended: nothing to give up.
    void Commit() noexcept { m_creation.reset(); }

private:
    std::shared_ptr<WebViewCreation> m_creation;
};

// The user-data folder `name` under the application folder (created; creation errors ignored).
std::wstring WebViewUserDataFolder(std::wstring_view name);

// Begins a creation: the record awaits it from now on.
PendingWebViewCreation BeginWebViewCreation(const WebViewCreationSteps& steps,
                                            WebViewRecord& record,
                                            Microsoft::ReactNative::ReactPromise<bool> promise,
                                            std::string url, HWND parent);
// Gives up the running creation, if any: its completions, when they come, close whatever they
// bring and settle only their own promise.
void AbandonWebViewCreation(WebViewRecord& record) noexcept;

// Starts an environment for the creation; its completion goes on to the controller on the
// creation's parent window. An immediate failure ends the creation and rejects.
void StartWebViewEnvironment(PendingWebViewCreation creation, const std::wstring& userDataFolder);

// Creates the controller of the creation on the environment; an immediate failure ends the
// creation and rejects with the controller failure text.
void CreateWebViewController(PendingWebViewCreation creation,
                             ICoreWebView2Environment* environment);

// Runs a UTF-8 script in the view without a completion handler; nothing without a view.
void RunScriptInView(ICoreWebView2* webView, const std::string& script) noexcept;

// Handlers both views register (results and tokens dropped). Each returns S_OK whatever happens.
// Camera and microphone for pages whose URI passes originTest:
void AddPermissionRule(ICoreWebView2* webView, bool (*originTest)(std::wstring_view uri));
// Page messages (strings only) to the message event; with an origin test, only those of documents
// whose URI passes it (the others are traced and dropped):
void AddMessageForwarding(ICoreWebView2* webView, const EventSource<std::string>& message,
                          bool (*originTest)(std::wstring_view uri) = nullptr);
// Every browser process failure to the terminated event (with an empty object):
void AddProcessFailureReport(ICoreWebView2* webView,
                             const EventSource<Microsoft::ReactNative::JSValueObject>& terminated);

// Text that the browser handed out, as UTF-8; empty for null.
std::string BrowserStringToUtf8(LPCWSTR text);

}  // namespace HalvotraWindows
