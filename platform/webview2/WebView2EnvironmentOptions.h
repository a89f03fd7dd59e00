#pragma once
// The SDK's environment options object: the SDK's defaults, and the additional browser arguments
// the caller sets.
#include <string>

#include "common/ComObject.h"
#include "platform/webview2/WebView2.h"

namespace HalvotraWindows {

// The browser version the program is built against; older runtimes are refused.
inline constexpr wchar_t kTargetCompatibleBrowserVersion[] = L"135.0.3179.45";

class CoreWebView2EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
public:
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override;

private:
    std::wstring m_additionalBrowserArguments;
};

// A copy of text in CoTaskMemAlloc memory, as browser getters hand strings out; null when memory
// runs out.
LPWSTR CoTaskMemString(const std::wstring& text) noexcept;

}  // namespace HalvotraWindows
