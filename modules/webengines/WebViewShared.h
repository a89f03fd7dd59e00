#pragma once
// What the call engine view and the meeting view share: browser arguments, bridge script,
// user-data folders, the creation sequence environment -> controller -> web view with its
// in-progress flag, page messages, scripts and the camera and microphone rule. Each module
// instantiates these with its own record, steps and events; nothing is shared between the two at
// run time.
#include <windows.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

// The fields of a module's view record that both modules have. The mutex guards only the strings
// JavaScript writes (held by the module's own record); every other field belongs to the main
// thread, where the module's work is handed (RunOnMainThread) and the browser calls back.
struct WebViewRecord {
    std::mutex mutex;
    Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment;
    Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller;
    Microsoft::WRL::ComPtr<ICoreWebView2> webView;
    // A creation has begun and its completion is awaited.
    bool creating = false;
    // The identity of the latest creation. A new creation and an abandoned one (the meeting
    // view's close) move it on, so a completion that arrives for an older creation knows it
    // is no longer wanted.
    uint64_t generation = 0;
    // The module's subclass of the main window is installed.
    bool subclassed = false;
};

// The module-specific steps of a creation; one constant instance per module.
struct WebViewCreationSteps {
    WebViewRecord& (*record)();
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

// The user-data folder `name` under the application folder (created; creation errors ignored).
std::wstring WebViewUserDataFolder(std::wstring_view name);

// Sets `creating` and gives the new creation its identity, which its completions carry.
uint64_t BeginWebViewCreation(WebViewRecord& record) noexcept;
// Gives up the running creation, if any: `creating` is cleared and its completions, when they
// come, close whatever they bring and settle only their own promise.
void AbandonWebViewCreation(WebViewRecord& record) noexcept;

// Starts an environment for the creation `creation` (begun with BeginWebViewCreation); the
// completion goes on to the controller on `parent`. An immediate failure clears the flag and
// rejects.
void StartWebViewEnvironment(const WebViewCreationSteps& steps, uint64_t creation,
                             const std::wstring& userDataFolder,
                             Microsoft::ReactNative::ReactPromise<bool> promise, HWND parent,
                             std::string creationUrl);

// Creates the controller of the creation `creation` on the stored environment; an immediate
// failure clears `creating` and rejects with the controller failure text.
void CreateWebViewController(const WebViewCreationSteps& steps, uint64_t creation,
                             ICoreWebView2Environment* environment, HWND parent,
                             Microsoft::ReactNative::ReactPromise<bool> promise,
                             std::string creationUrl);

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
