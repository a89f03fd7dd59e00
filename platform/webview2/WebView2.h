/*
 * Declares the COM surface through which the program drives the WebView2 browser: the loader makes
 * an environment, the environment makes a controller inside a parent window, and the controller
 * hands out the ICoreWebView2 whose add_ methods register handler objects for its events. Creation
 * results arrive later through completed-handler interfaces, each with one Invoke, so each step
 * starts in one call and finishes in a callback. Each interface receives its IID through
 * mingw-w64's __CRT_UUID_DECL, which is what lets __uuidof, and so ComImplements's QueryInterface,
 * recognize it.
 */
#pragma once
// The Microsoft Edge WebView2 interfaces the web-engine modules call, under the SDK's names, IIDs
// and enum values. Only the members the program uses are declared, in the SDK's relative order.
#include <windows.h>
#include <objidl.h>
#include <eventtoken.h>

// Enum values as the SDK defines them (only those the program and its tests use).
typedef enum COREWEBVIEW2_PERMISSION_KIND {
    // These cross into the browser as plain integers, so each value must equal the browser's own;
    // a kind not named here can still arrive as an unnamed value of this enum.
    COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION = 0,
    COREWEBVIEW2_PERMISSION_KIND_MICROPHONE = 1,
    COREWEBVIEW2_PERMISSION_KIND_CAMERA = 2,
    COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION = 3,
    COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS = 4,
} COREWEBVIEW2_PERMISSION_KIND;

// A permission handler passes one of these to put_State: ALLOW grants the request, DEFAULT leaves
// it to the browser's usual handling.
typedef enum COREWEBVIEW2_PERMISSION_STATE {
    COREWEBVIEW2_PERMISSION_STATE_DEFAULT = 0,
    COREWEBVIEW2_PERMISSION_STATE_ALLOW = 1,
} COREWEBVIEW2_PERMISSION_STATE;

// Used with AddWebResourceRequestedFilter, where ALL matches requests of every resource kind.
typedef enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT {
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
} COREWEBVIEW2_WEB_RESOURCE_CONTEXT;

// The only reason MoveFocus is given here.
typedef enum COREWEBVIEW2_MOVE_FOCUS_REASON {
    COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
} COREWEBVIEW2_MOVE_FOCUS_REASON;

// Passed by value to put_DefaultBackgroundColor, so the four bytes travel in exactly this field
// order.
typedef struct COREWEBVIEW2_COLOR {
    BYTE A;
    BYTE R;
    BYTE G;
    BYTE B;
} COREWEBVIEW2_COLOR;

// Declared ahead because parameters below point to them before their definitions; the two script
// completion handlers get no body here, so they can appear only as pointers.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;

// Each use declares the struct, attaches its IID so that __uuidof(name) works, and opens a
// definition deriving from IUnknown whose body is the brace block after the call; the eleven
// numbers are the GUID's fields in order, one 32-bit, two 16-bit and eight single bytes.
#define HALVOTRA_WEBVIEW2_INTERFACE(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    struct name;                                                                     \
    __CRT_UUID_DECL(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                 \
    struct name : public IUnknown

// Options handed to the loader together with the folders; the additional arguments are extra
// command-line switches for the browser process.
HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2EnvironmentOptions, 0x2fde08a8, 0x1e9a, 0x4766, 0x8c, 0x05,
                            0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5) {
    virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR * value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR * value) = 0;
};

// The loader calls this once the environment exists or has failed: errorCode tells which, and
// result is usable only on success; MakeHandler builds one from a function taking (HRESULT,
// ICoreWebView2Environment*).
HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 0x4e8a3389,
                            0xc9d8, 0x4bd2, 0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d) {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode,
                                             ICoreWebView2Environment * result) = 0;
};

// The same pattern one level down: the environment reports the new controller, or the failure to
// make it, through this Invoke.
HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 0x6c4819f3,
                            0xc9b7, 0x4260, 0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c) {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode,
                                             ICoreWebView2Controller * result) = 0;
};

HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2Environment, 0xb96d755e, 0x0319, 0x4e92, 0xa2, 0x96, 0x23,
                            0x43, 0x6f, 0x46, 0xa1, 0xfc) {
    // The returned HRESULT only says whether creation started; the controller itself arrives later
    // through the handler.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler * handler) = 0;
    // Builds a response from a content stream, a status code, its reason phrase and a header
    // block, for a WebResourceRequested handler to pass to put_Response.
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(
        IStream * content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers,
        ICoreWebView2WebResourceResponse** response) = 0;
};

// No members are declared, so a response can only be created and passed on, never read through
// this interface.
HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2WebResourceResponse, 0xaafcc94f, 0xfa27, 0x48fd, 0x97,
                            0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9){};

HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2Controller, 0x4d00c0d1, 0x9434, 0x4eb6, 0x80, 0x78, 0x86,
                            0x97, 0xa5, 0x60, 0x33, 0x4f) {
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;
    // Bounds are in the parent window's client coordinates, so the view follows a resized parent
    // only after a new put_Bounds.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;
    // After Close the controller and the view it handed out are no longer usable.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2 * *coreWebView2) = 0;
};

// Here it derives straight from IUnknown rather than from ICoreWebView2Controller, so code reaches
// it by QueryInterface on the controller with this IID.
HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2Controller2, 0xc979903e, 0xd4ca, 0x4228, 0x92, 0xeb, 0x47,
                            0xee, 0x3f, 0xa9, 0x6e, 0xab) {
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) = 0;
};

// Arguments for a request that matched a filter; put_Response answers it with a response from
// CreateWebResourceResponse instead of the network.
HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2WebResourceRequestedEventArgs, 0x453e667f, 0x12c7, 0x49d4,
                            0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a) {
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse * response) = 0;
};

HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2PermissionRequestedEventArgs, 0x973ae2ef, 0xff18, 0x4894,
                            0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10) {
    // Like every LPWSTR out parameter in these interfaces, the string is allocated for the caller,
    // who frees it with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR * uri) = 0;
    // Kinds outside the values declared above can arrive, so a switch over the kind needs a
    // default branch.
    virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND * kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) = 0;
};

HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs, 0x0f99a40c, 0xe962, 0x4207,
                            0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49) {
    // The URI of the document that posted the message.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR * source) = 0;
    // Returns a failure when the posted message was not a string, so the HRESULT must be checked
    // before the out string is read.
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR * webMessageAsString) = 0;
};

HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs, 0x34acb11c, 0xfc37, 0x4418,
                            0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9) {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR * uri) = 0;
    // Setting TRUE keeps the browser from opening a window of its own for the request.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

// A main-frame navigation keeps its id through the server's redirects, each of which starts
// again with IsRedirected set.
HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2NavigationStartingEventArgs, 0x5b495469, 0xe119, 0x438a,
                            0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49) {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR * uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL * isRedirected) = 0;
    // Match a redirect with its navigation by this id rather than by the URI, which changes at
    // each redirect.
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64 * navigationId) = 0;
};

// Their members are not read by the program.
HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2SourceChangedEventArgs, 0x31e0e545, 0x1dba, 0x4266, 0x89,
                            0x14, 0xf6, 0x38, 0x48, 0xa1, 0xf7, 0xd7){};
HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2NavigationCompletedEventArgs, 0x30d68b7d, 0x20d9, 0x4752,
                            0xa9, 0xca, 0xec, 0x84, 0x48, 0xbb, 0xb5, 0xc1){};
// With no members declared, its handler learns only that a browser process failed.
HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2ProcessFailedEventArgs, 0x8155a9a4, 0x1474, 0x4a86, 0x8c,
                            0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca){};

// Each handler interface has one Invoke taking the sender and the arguments; MakeHandler reads its
// signature through decltype(&Handler::Invoke), so Invoke must stay a single, non-overloaded
// STDMETHODCALLTYPE member returning HRESULT.
HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2WebResourceRequestedEventHandler, 0xab00b74c, 0x15f1,
                            0x4646, 0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71) {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2 * sender,
                                             ICoreWebView2WebResourceRequestedEventArgs * args) = 0;
};
HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2PermissionRequestedEventHandler, 0x15e1c6a3, 0xc72a,
                            0x4df3, 0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd) {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2 * sender,
                                             ICoreWebView2PermissionRequestedEventArgs * args) = 0;
};
HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2WebMessageReceivedEventHandler, 0x57213f19, 0x00e6, 0x49fa,
                            0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2) {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2 * sender,
                                             ICoreWebView2WebMessageReceivedEventArgs * args) = 0;
};
HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2NewWindowRequestedEventHandler, 0xd4c185fe, 0xc81c, 0x4989,
                            0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51) {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2 * sender,
                                             ICoreWebView2NewWindowRequestedEventArgs * args) = 0;
};
HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2NavigationStartingEventHandler, 0x9adbe429, 0xf36d, 0x432b,
                            0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3) {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2 * sender,
                                             ICoreWebView2NavigationStartingEventArgs * args) = 0;
};
HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2SourceChangedEventHandler, 0x3c067f9f, 0x5388, 0x4772,
                            0x8b, 0x48, 0x79, 0xf7, 0xef, 0x1a, 0xb3, 0x7c) {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2 * sender,
                                             ICoreWebView2SourceChangedEventArgs * args) = 0;
};
HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2NavigationCompletedEventHandler, 0xd33a35bf, 0x1c49,
                            0x4f98, 0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c) {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2 * sender,
                                             ICoreWebView2NavigationCompletedEventArgs * args) = 0;
};
HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2ProcessFailedEventHandler, 0x79e0aea4, 0x990b, 0x42d9,
                            0x9a, 0xa1, 0x7f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1) {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2 * sender,
                                             ICoreWebView2ProcessFailedEventArgs * args) = 0;
};

// The browser view itself; each add_ method registers a handler object, writes a token for that
// registration, and the browser keeps its own reference to the handler while it is registered.
HALVOTRA_WEBVIEW2_INTERFACE(ICoreWebView2, 0x76eceacb, 0x0462, 0x4d94, 0xac, 0x83, 0x42, 0x3a, 0x67,
                            0x93, 0x77, 0x5e) {
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR * uri) = 0;
    // Returns once the navigation has started; NavigationStarting, SourceChanged and
    // NavigationCompleted then report its progress.
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
        ICoreWebView2NavigationStartingEventHandler * eventHandler,
        EventRegistrationToken * token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(
        ICoreWebView2SourceChangedEventHandler * eventHandler, EventRegistrationToken * token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler * eventHandler,
        EventRegistrationToken * token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(
        ICoreWebView2PermissionRequestedEventHandler * eventHandler,
        EventRegistrationToken * token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(
        ICoreWebView2ProcessFailedEventHandler * eventHandler, EventRegistrationToken * token) = 0;
    // Runs the script in every document created after the call, before that page's own scripts.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR javaScript,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler * handler) = 0;
    // Runs the script in the current document; its result comes back through the handler as JSON
    // text.
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(
        LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler * handler) = 0;
    // Fires for messages that pages post with window.chrome.webview.postMessage.
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
        ICoreWebView2WebMessageReceivedEventHandler * handler, EventRegistrationToken * token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
        ICoreWebView2NewWindowRequestedEventHandler * eventHandler,
        EventRegistrationToken * token) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
    // Fires only for requests matching a filter added through AddWebResourceRequestedFilter, so
    // the two calls go together.
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler * eventHandler,
        EventRegistrationToken * token) = 0;
    // The uri may contain "*" wildcards, and the context narrows which resource kinds match.
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;
};

#undef HALVOTRA_WEBVIEW2_INTERFACE

// The loader's entry point. Without an installed browser runtime it returns
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) and never calls the handler.
extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);
