#include "modules/webengines/WebViewShared.h"

#include <new>
#include <utility>

#include "common/AppFolders.h"
#include "common/Handles.h"
#include "common/Text.h"
#include "common/Trace.h"
#include "platform/react/RejectFailure.h"
#include "platform/webview2/ComHandler.h"
#include "platform/webview2/WebView2EnvironmentOptions.h"

namespace HalvotraWindows {

using Microsoft::ReactNative::JSValueObject;
using Microsoft::ReactNative::ReactPromise;
using Microsoft::WRL::ComPtr;

namespace {

// Ends a creation that failed: the flag, when it is still this creation's, is cleared before the
// promise is settled.
void FailCreation(const WebViewCreationSteps& steps, uint64_t creation,
                  const ReactPromise<bool>& promise, const char* text) noexcept {
    WebViewRecord& record = steps.record();
    if (record.generation == creation) record.creating = false;
    promise.Reject(text);
}

void OnControllerCreated(const WebViewCreationSteps& steps, uint64_t creation, HRESULT result,
                         ICoreWebView2Controller* controller, const ReactPromise<bool>& promise,
                         const std::string& creationUrl) noexcept {
    WebViewRecord& record = steps.record();
    if (FAILED(result) || !controller) {
        TraceCode("web view controller", static_cast<unsigned long>(result));
        FailCreation(steps, creation, promise, steps.controllerFailureText);
        return;
    }
    if (record.generation != creation) {
        // Closed, or replaced by a newer creation, while the browser worked: the page must not
        // load unseen with camera and microphone, so the controller is closed before anything
        // reaches it.
        controller->Close();
        promise.Reject(steps.controllerFailureText);
        return;
    }
    record.creating = false;
    try {
        record.controller = controller;
        controller->put_IsVisible(TRUE);
        if (steps.afterVisible) steps.afterVisible(controller);
        ComPtr<ICoreWebView2> webView;
        controller->get_CoreWebView2(&webView);
        if (!webView) {
            promise.Reject(steps.controllerFailureText);
            return;
        }
        record.webView = webView;
        webView->AddScriptToExecuteOnDocumentCreated(kBridgeScript, nullptr);
        steps.configure(webView.Get());
        steps.finish(creationUrl);
        promise.Resolve(true);
    } catch (...) {
        TraceCurrentException("web view controller");
        RejectFailure(promise, steps.startFailureText, PlatformText::Word);
    }
}

void OnEnvironmentCreated(const WebViewCreationSteps& steps, uint64_t creation, HRESULT result,
                          ICoreWebView2Environment* environment, HWND parent,
                          const ReactPromise<bool>& promise,
                          const std::string& creationUrl) noexcept {
    if (FAILED(result) || !environment) {
        TraceCode("web view environment", static_cast<unsigned long>(result));
        FailCreation(steps, creation, promise, kRuntimeUnavailable);
        return;
    }
    WebViewRecord& record = steps.record();
    if (record.generation != creation) {
        // Given up while the browser worked (the meeting window it was for is gone): no
        // controller is asked for. The environment belongs to no window and serves the next
        // creation, unless a newer one already brought its own.
        if (!record.environment) record.environment = environment;
        promise.Reject(steps.controllerFailureText);
        return;
    }
    try {
        record.environment = environment;
        CreateWebViewController(steps, creation, environment, parent, promise, creationUrl);
    } catch (...) {
        TraceCurrentException("web view environment");
        if (record.generation == creation) record.creating = false;
        RejectFailure(promise, steps.startFailureText, PlatformText::Word);
    }
}

// The page's message as UTF-8; nothing for a message that is not a string, or whose document
// fails originTest (when there is one).
std::optional<std::string> ReadPageMessage(ICoreWebView2WebMessageReceivedEventArgs* args,
                                           bool (*originTest)(std::wstring_view uri)) {
    if (!args) return std::nullopt;
    if (originTest) {
        UniqueCoTaskMemText source;
        if (FAILED(args->get_Source(source.Put())) || !source || !originTest(source.Get())) {
            Trace("page message", "dropped: the page is not of the view's origin");
            return std::nullopt;
        }
    }
    UniqueCoTaskMemText message;
    if (FAILED(args->TryGetWebMessageAsString(message.Put())) || !message) return std::nullopt;
    return WideToUtf8(message.Get());
}

// Allows camera and microphone requests whose URI passes originTest; leaves every other request
// to the browser's own handling.
void ApplyPermissionRule(ICoreWebView2PermissionRequestedEventArgs* args,
                         bool (*originTest)(std::wstring_view uri)) noexcept {
    if (!args) return;
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    if (FAILED(args->get_PermissionKind(&kind))) return;
    if (kind != COREWEBVIEW2_PERMISSION_KIND_MICROPHONE &&
        kind != COREWEBVIEW2_PERMISSION_KIND_CAMERA)
        return;
    UniqueCoTaskMemText uri;
    if (FAILED(args->get_Uri(uri.Put())) || !uri) return;
    bool allowed = false;
    try {
        allowed = originTest(uri.Get());
    } catch (...) {
        TraceCurrentException("permission rule");
    }
    if (allowed) args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
}

}  // namespace

void AddPermissionRule(ICoreWebView2* webView, bool (*originTest)(std::wstring_view uri)) {
    EventRegistrationToken token{};
    webView->add_PermissionRequested(
        MakeHandler<ICoreWebView2PermissionRequestedEventHandler>(
            [originTest](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) noexcept {
                ApplyPermissionRule(args, originTest);
                return S_OK;
            })
            .Get(),
        &token);
}

void AddMessageForwarding(ICoreWebView2* webView, const EventSource<std::string>& message,
                          bool (*originTest)(std::wstring_view uri)) {
    EventRegistrationToken token{};
    const EventSource<std::string>* source = &message;
    webView->add_WebMessageReceived(
        MakeHandler<ICoreWebView2WebMessageReceivedEventHandler>(
            [source, originTest](ICoreWebView2*,
                                 ICoreWebView2WebMessageReceivedEventArgs* args) noexcept {
                try {
                    if (auto text = ReadPageMessage(args, originTest))
                        source->Raise(std::move(*text));
                } catch (...) {
                    TraceCurrentException("page message");
                }
                return S_OK;
            })
            .Get(),
        &token);
}

void AddProcessFailureReport(ICoreWebView2* webView, const EventSource<JSValueObject>& terminated) {
    EventRegistrationToken token{};
    const EventSource<JSValueObject>* source = &terminated;
    webView->add_ProcessFailed(
        MakeHandler<ICoreWebView2ProcessFailedEventHandler>(
            [source](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*) noexcept {
                source->Raise(JSValueObject{});
                return S_OK;
            })
            .Get(),
        &token);
}

std::wstring WebViewUserDataFolder(std::wstring_view name) {
    return ResolveAppFolder({name}, {name});
}

uint64_t BeginWebViewCreation(WebViewRecord& record) noexcept {
    record.creating = true;
    return ++record.generation;
}

void AbandonWebViewCreation(WebViewRecord& record) noexcept {
    if (!record.creating) return;
    record.creating = false;
    ++record.generation;
}

void StartWebViewEnvironment(const WebViewCreationSteps& steps, uint64_t creation,
                             const std::wstring& userDataFolder, ReactPromise<bool> promise,
                             HWND parent, std::string creationUrl) {
    const ComPtr<CoreWebView2EnvironmentOptions> options =
        AdoptComReference(new (std::nothrow) CoreWebView2EnvironmentOptions());
    if (options) options->put_AdditionalBrowserArguments(kWebViewBrowserArguments);
    const WebViewCreationSteps* stepsPointer = &steps;
    const auto handler = MakeHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [stepsPointer, creation, promise, parent, creationUrl](
            HRESULT result, ICoreWebView2Environment* environment) noexcept {
            OnEnvironmentCreated(*stepsPointer, creation, result, environment, parent, promise,
                                 creationUrl);
            return S_OK;
        });
    const HRESULT result = handler
                               ? CreateCoreWebView2EnvironmentWithOptions(
                                     nullptr, userDataFolder.c_str(), options.Get(), handler.Get())
                               : E_OUTOFMEMORY;
    if (FAILED(result)) {
        TraceCode("CreateCoreWebView2EnvironmentWithOptions", static_cast<unsigned long>(result));
        FailCreation(steps, creation, promise, kRuntimeUnavailable);
    }
}

void CreateWebViewController(const WebViewCreationSteps& steps, uint64_t creation,
                             ICoreWebView2Environment* environment, HWND parent,
                             ReactPromise<bool> promise, std::string creationUrl) {
    const WebViewCreationSteps* stepsPointer = &steps;
    const auto handler = MakeHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [stepsPointer, creation, promise, creationUrl](
            HRESULT result, ICoreWebView2Controller* controller) noexcept {
            OnControllerCreated(*stepsPointer, creation, result, controller, promise, creationUrl);
            return S_OK;
        });
    const HRESULT result =
        handler ? environment->CreateCoreWebView2Controller(parent, handler.Get()) : E_OUTOFMEMORY;
    if (FAILED(result)) {
        TraceCode("CreateCoreWebView2Controller", static_cast<unsigned long>(result));
        FailCreation(steps, creation, promise, steps.controllerFailureText);
    }
}

void RunScriptInView(ICoreWebView2* webView, const std::string& script) noexcept {
    if (!webView) return;
    try {
        webView->ExecuteScript(Utf8ToWide(script).c_str(), nullptr);
    } catch (...) {
        TraceCurrentException("run script");
    }
}

std::string BrowserStringToUtf8(LPCWSTR text) {
    return text ? WideToUtf8(text) : std::string();
}

}  // namespace HalvotraWindows
