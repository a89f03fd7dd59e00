#include "modules/webengines/WebOrigin.h"

#include <optional>

#include "platform/winrt/UriParts.h"

namespace HalvotraWindows {

using winrt::Windows::Foundation::ParseAbsoluteUri;

bool IsUnderOrigin(std::wstring_view uri, std::wstring_view origin) noexcept {
    if (uri.size() < origin.size() || uri.substr(0, origin.size()) != origin) return false;
    return uri.size() == origin.size() || uri[origin.size()] == L'/';
}

bool SameWebOrigin(std::wstring_view a, std::wstring_view b) noexcept {
    try {
        const auto first = ParseAbsoluteUri(a);
        const auto second = ParseAbsoluteUri(b);
        if (!first || !second) return false;
        if (!first->hasAuthority || first->host.empty() || first->scheme == L"file") return false;
        return first->scheme == second->scheme && first->host == second->host &&
               first->port == second->port && second->hasAuthority;
    } catch (...) {
        return false;
    }
}

}  // namespace HalvotraWindows
