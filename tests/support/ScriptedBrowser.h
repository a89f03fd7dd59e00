#pragma once
// A scripted browser engine that tests install in place of the browser runtime, which this machine
// lacks. Where the modules can see it, it behaves like the real one: completion handlers and
// navigations run later on the installing (main) thread, never inside the call that started them;
// a controller is a real child window of class "Chrome_WidgetWin_1" under the given parent, with
// descendants inside it; put_Bounds moves it and put_IsVisible shows it. It records what the
// program asked of it, answers resource requests under registered filters with the response the
// program sets, plays the server's redirects it is given, and lets the test act as the page
// (messages, permission requests, window.open, links, a failing browser process) and inject a
// failure at each creation step.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/webview2/WebView2.h"

namespace HalvotraWindows::ScriptedBrowser {

// How the next creation step fails: its call returns a failure, its completion reports one, or
// its completion reports success with no object.
enum class StepFailure { AtOnce, InCompletion, Null };

struct EnvironmentRequest {
    bool hasBrowserFolder = false;
    std::wstring userDataFolder;
    bool hasOptions = false;
    std::wstring additionalBrowserArguments;
    std::wstring targetCompatibleBrowserVersion;
};

struct ServedResponse {
    std::wstring uri;
    // The program answered the request; otherwise the browser would have gone to the network.
    bool answered = false;
    int status = 0;
    std::wstring reason;
    std::wstring headers;
    std::string body;
};

struct NavigationResult {
    std::wstring uri;
    bool success = true;
};

// A NavigationStarting event the browser raised: one per navigation, and one more for each
// server redirect, with the navigation's id.
struct NavigationStart {
    std::wstring uri;
    uint64_t id = 0;
    bool redirected = false;
};

// What one controller and its web view were asked to do, in order.
struct ViewLog {
    HWND parent = nullptr;
    // The browser's window ("Chrome_WidgetWin_1"), its descendant of the same class family
    // ("Chrome_WidgetWin_0") and, inside that, a render window of another class.
    HWND window = nullptr;
    HWND inner = nullptr;
    HWND render = nullptr;
    bool hasWebView = true;
    std::vector<BOOL> visibility;
    std::vector<RECT> bounds;
    std::vector<COREWEBVIEW2_MOVE_FOCUS_REASON> focusMoves;
    int closeCalls = 0;
    std::vector<COREWEBVIEW2_COLOR> backgroundColors;
    std::vector<std::wstring> documentScripts;
    std::vector<std::wstring> filters;
    std::vector<COREWEBVIEW2_WEB_RESOURCE_CONTEXT> filterContexts;
    // Handlers registered, by event name ("WebResourceRequested", ...), in registration order.
    std::vector<std::string> handlerRegistrations;
    std::vector<std::wstring> navigations;
    std::vector<NavigationStart> startedNavigations;
    std::vector<NavigationResult> completedNavigations;
    std::vector<std::wstring> executedScripts;
    // The document each of executedScripts ran in (the view's source at the time).
    std::vector<std::wstring> scriptDocuments;
    int devToolsOpened = 0;
    std::vector<ServedResponse> served;
    std::wstring source;
};

struct Core;

class Engine {
public:
    // Installs the engine for CreateCoreWebView2EnvironmentWithOptions on the calling thread, which
    // must pump messages; it replaces an engine installed before, and uninstalls itself when
    // destroyed unless it was replaced. bridgeScript is the exact document-creation script that
    // gives pages window.ReactNativeWebView.
    explicit Engine(std::wstring bridgeScript);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // One-shot failure injection for the next environment, controller or web view.
    void FailNextEnvironment(StepFailure failure);
    void FailNextController(StepFailure failure);
    void NextControllerHasNoWebView();
    // While held, completions and navigations wait (in order) instead of running.
    void SetHeld(bool held);
    // Runs the oldest waiting completion or navigation now, held or not; false when none waits.
    bool RunNextWaiting();
    // Whether a controller whose parent window is gone by the time its completion runs still
    // completes, as a real browser may when it meets the missing window only at its last step
    // (its window is then made without a parent). Off: such a completion reports an invalid
    // window handle.
    void SetCompletesForMissingParents(bool completes);
    // Whether later navigations complete successfully.
    void SetNavigationsSucceed(bool succeed);
    // The server answers a navigation to `from` (the exact URL) with a redirect to `to`; the
    // navigation goes on there under the same id, and may be redirected again.
    void RedirectNavigations(const std::wstring& from, const std::wstring& to);

    const std::vector<EnvironmentRequest>& EnvironmentRequests() const;
    // Parents given to CreateCoreWebView2Controller, in call order.
    const std::vector<HWND>& ControllerRequests() const;
    size_t ViewCount() const;
    const ViewLog& View(size_t index) const;
    // Work posted and not yet run (completions, navigations).
    size_t PendingWork() const;
    // Browser calls that came from a thread other than the installing one.
    int OffThreadCalls() const;
    // Event handlers that returned a failure.
    int HandlerFailures() const;
    // Environments alive: made and not yet released by everyone.
    int LiveEnvironments() const;
    // Controllers alive; a released controller closes its windows.
    int LiveControllers() const;

    // The page of view `index` acts. Each raises its event at once, on the calling thread.
    // window.ReactNativeWebView.postMessage from the current document (the message's source):
    // false (nothing sent) when that document was created without the bridge script.
    bool PostThroughBridge(size_t index, const std::wstring& stringForm);
    // window.chrome.webview.postMessage with a string, or with another value (nullopt).
    void PostWithBrowserFunction(size_t index, const std::optional<std::wstring>& text);
    // A permission request; the state the program left.
    COREWEBVIEW2_PERMISSION_STATE RequestPermission(size_t index, COREWEBVIEW2_PERMISSION_KIND kind,
                                                    const std::wstring& uri);
    // window.open; whether the program marked the request handled.
    bool OpenWindow(size_t index, const std::wstring& uri);
    // The browser process failed.
    void FailProcess(size_t index);
    // The page loads a resource (script, image, ...).
    ServedResponse RequestResource(size_t index, const std::wstring& uri);
    // The page follows a link in its own window: a navigation of its own, posted like one.
    void FollowLink(size_t index, const std::wstring& uri);

private:
    std::shared_ptr<Core> m_core;
};

}  // namespace HalvotraWindows::ScriptedBrowser
