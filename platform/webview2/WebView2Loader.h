#pragma once
// Test seam of the loader: without one, CreateCoreWebView2EnvironmentWithOptions behaves as the
// loader does on a machine with no browser runtime.
#include <functional>

#include "platform/webview2/WebView2.h"

namespace HalvotraWindows {

using WebView2Loader = std::function<HRESULT(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)>;

// Routes the entry point to loader (an empty function restores the default). For tests.
void SetWebView2LoaderForTesting(WebView2Loader loader);

}  // namespace HalvotraWindows
