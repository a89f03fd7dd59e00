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

namespace {
// Identities of creations, never given twice (main thread only).
uint64_t lastCreationIdentity = 0;
}  // namespace

WebViewCreation::WebViewCreation(const WebViewCreationSteps& steps, WebViewRecord& record,
                                 ReactPromise<bool> promise, std::string url, HWND parent)
    : m_steps(steps),
      m_record(record),
      m_promise(std::move(promise)),
      m_url(std::move(url)),
      m_parent(parent),
      m_identity(++lastCreationIdentity) {
    m_record.creation = m_identity;
}

void WebViewCreation::StopAwaiting() noexcept {
    if (IsAwaited()) m_record.creation = 0;
}

void WebViewCreation::Fail(const char* text) noexcept {
    // The flag goes before the promise is settled, so JavaScript that answers the rejection at
    // once finds no creation running.
    StopAwaiting();
    m_promise.Reject(text);
}

void WebViewCreation::OnEnvironmentCreated(HRESULT result,
                                           ICoreWebView2Environment* environment) noexcept {
    if (FAILED(result) || !environment) {
        TraceCode("web view environment", static_cast<unsigned long>(result));
        Fail(kRuntimeUnavailable);
        return;
    }
    if (!IsAwaited()) {
        // Given up while the browser worked (the meeting window it was for is gone): no
        // controller is asked for. The environment belongs to no window and serves the next
        // creation, unless a newer one already brought its own.
        if (!m_record.environment) m_record.environment = environment;
        m_promise.Reject(m_steps.controllerFailureText);
        return;
    }
    try {
        m_record.environment = environment;
        CreateWebViewController(PendingWebViewCreation(shared_from_this()), environment);
    } catch (...) {
        TraceCurrentException("web view environment");
        StopAwaiting();
        RejectFailure(m_promise, m_steps.startFailureText, PlatformText::Word);
    }
}

void WebViewCreation::OnControllerCreated(HRESULT result,
                                          ICoreWebView2Controller* controller) noexcept {
    if (FAILED(result) || !controller) {
        TraceCode("web view controller", static_cast<unsigned long>(result));
        Fail(m_steps.controllerFailureText);
        return;
    }
    if (!IsAwaited()) {
        // Closed, or replaced by a newer creation, while the browser worked: the page must not
        // load unseen with camera and microphone, so the controller is closed before anything
        // reaches it.
        controller->Close();
        m_promise.Reject(m_steps.controllerFailureText);
        return;
    }
    StopAwaiting();
    try {
        m_record.controller = controller;
        controller->put_IsVisible(TRUE);
        if (m_steps.afterVisible) m_steps.afterVisible(controller);
        ComPtr<ICoreWebView2> webView;
        controller->get_CoreWebView2(&webView);
        if (!webView) {
            m_promise.Reject(m_steps.controllerFailureText);
            return;
        }
        m_record.webView = webView;
        webView->AddScriptToExecuteOnDocumentCreated(kBridgeScript, nullptr);
        m_steps.configure(webView.Get());
        m_steps.finish(m_url);
        m_promise.Resolve(true);
    } catch (...) {
        TraceCurrentException("web view controller");
        RejectFailure(m_promise, m_steps.startFailureText, PlatformText::Word);
    }
}

PendingWebViewCreation BeginWebViewCreation(const WebViewCreationSteps& steps,
                                            WebViewRecord& record, ReactPromise<bool> promise,
                                            std::string url, HWND parent) {
    return PendingWebViewCreation(std::make_shared<WebViewCreation>(
        steps, record, std::move(promise), std::move(url), parent));
}

void AbandonWebViewCreation(WebViewRecord& record) noexcept {
    record.creation = 0;
}

void StartWebViewEnvironment(PendingWebViewCreation pending, const std::wstring& userDataFolder) {
    const ComPtr<CoreWebView2EnvironmentOptions> options =
        AdoptComReference(new (std::nothrow) CoreWebView2EnvironmentOptions());
    if (options) options->put_AdditionalBrowserArguments(kWebViewBrowserArguments);
    const auto handler = MakeHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [creation = pending.Get()](HRESULT result, ICoreWebView2Environment* environment) noexcept {
            creation->OnEnvironmentCreated(result, environment);
            return S_OK;
        });
    const HRESULT result = handler
                               ? CreateCoreWebView2EnvironmentWithOptions(
                                     nullptr, userDataFolder.c_str(), options.Get(), handler.Get())
                               : E_OUTOFMEMORY;
    if (FAILED(result)) {
        TraceCode("CreateCoreWebView2EnvironmentWithOptions", static_cast<unsigned long>(result));
        pending->Fail(kRuntimeUnavailable);
    }
    pending.Commit();
}

void CreateWebViewController(PendingWebViewCreation pending,
                             ICoreWebView2Environment* environment) {
    const auto handler = MakeHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [creation = pending.Get()](HRESULT result, ICoreWebView2Controller* controller) noexcept {
            creation->OnControllerCreated(result, controller);
            return S_OK;
        });
    const HRESULT result =
        handler ? environment->CreateCoreWebView2Controller(pending->Parent(), handler.Get())
                : E_OUTOFMEMORY;
    if (FAILED(result)) {
        TraceCode("CreateCoreWebView2Controller", static_cast<unsigned long>(result));
        pending->Fail(pending->Steps().controllerFailureText);
    }
    pending.Commit();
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
