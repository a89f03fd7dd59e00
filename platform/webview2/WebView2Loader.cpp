#include "platform/webview2/WebView2Loader.h"

#include <combaseapi.h>

#include <cstring>
#include <mutex>

#include "platform/webview2/WebView2EnvironmentOptions.h"

namespace HalvotraWindows {

namespace {

std::mutex loaderMutex;
WebView2Loader testLoader;

}  // namespace

void SetWebView2LoaderForTesting(WebView2Loader loader) {
    std::lock_guard lock(loaderMutex);
    testLoader = std::move(loader);
}

LPWSTR CoTaskMemString(const std::wstring& text) noexcept {
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (copy) std::memcpy(copy, text.c_str(), bytes);
    return copy;
}

HRESULT STDMETHODCALLTYPE
CoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments(LPWSTR* value) {
    if (!value) return E_POINTER;
    *value = CoTaskMemString(m_additionalBrowserArguments);
    return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE
CoreWebView2EnvironmentOptions::put_AdditionalBrowserArguments(LPCWSTR value) {
    try {
        m_additionalBrowserArguments = value ? value : L"";
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT STDMETHODCALLTYPE
CoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion(LPWSTR* value) {
    if (!value) return E_POINTER;
    *value = CoTaskMemString(kTargetCompatibleBrowserVersion);
    return *value ? S_OK : E_OUTOFMEMORY;
}

}  // namespace HalvotraWindows

extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
    HalvotraWindows::WebView2Loader loader;
    {
        std::lock_guard lock(HalvotraWindows::loaderMutex);
        loader = HalvotraWindows::testLoader;
    }
    if (loader)
        return loader(browserExecutableFolder, userDataFolder, environmentOptions,
                      environmentCreatedHandler);
    if (!environmentCreatedHandler) return E_POINTER;
    // No browser runtime is installed on this machine.
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}
