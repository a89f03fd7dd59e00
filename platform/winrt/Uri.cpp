#include "platform/winrt/Uri.h"

#include "platform/winrt/Error.h"

namespace winrt::Windows::Foundation {

Uri::Uri(std::wstring_view text) {
    auto parts = ParseAbsoluteUri(text);
    if (!parts) throw hresult_error(E_INVALIDARG);
    m_parts = std::move(*parts);
}

std::wstring Uri::AbsoluteUri() const {
    std::wstring text = m_parts.scheme + L":";
    if (m_parts.hasAuthority) {
        text += L"//";
        if (!m_parts.userInfo.empty()) text += m_parts.userInfo + L"@";
        text += m_parts.host;
        const Uri defaults(m_parts.scheme + L"://x");
        if (m_parts.port != defaults.Port()) text += L":" + std::to_wstring(m_parts.port);
    }
    return text + m_parts.path + m_parts.query + m_parts.fragment;
}

}  // namespace winrt::Windows::Foundation
