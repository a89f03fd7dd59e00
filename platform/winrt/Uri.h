#pragma once
// Windows.Foundation.Uri: an absolute URI; any other text fails at construction.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/winrt/UriParts.h"

namespace winrt::Windows::Foundation {

class Uri {
public:
    // Throws hresult_error(E_INVALIDARG) when the text is no absolute URI ("", "null", a path).
    explicit Uri(std::wstring_view text);

    std::wstring AbsoluteUri() const;
    // The URI that a reference names when read against this one; E_INVALIDARG when that is no
    // absolute URI.
    Uri CombineUri(std::wstring_view relativeUri) const {
        return Uri(ResolveReference(m_parts, relativeUri));
    }
    const std::wstring& SchemeName() const noexcept { return m_parts.scheme; }
    const std::wstring& Host() const noexcept { return m_parts.host; }
    int32_t Port() const noexcept { return m_parts.port; }
    const std::wstring& Path() const noexcept { return m_parts.path; }
    const std::wstring& Query() const noexcept { return m_parts.query; }
    const std::wstring& UserInfo() const noexcept { return m_parts.userInfo; }
    const UriParts& Parts() const noexcept { return m_parts; }

private:
    UriParts m_parts;
};

}  // namespace winrt::Windows::Foundation
