#include "modules/webengines/WebOrigin.h"

#include <utility>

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

bool IsWebUrl(std::wstring_view uri) noexcept {
    try {
        const auto parts = ParseAbsoluteUri(uri);
        // An http(s) URL parses only with a host.
        return parts && (parts->scheme == L"http" || parts->scheme == L"https");
    } catch (...) {
        return false;
    }
}

void LandingOrigin::Request(std::wstring url) {
    m_requested = std::move(url);
    // The navigation followed so far is given up by the browser for the new one.
    m_followed.reset();
}

void LandingOrigin::CancelRequest() noexcept {
    m_requested.reset();
}

void LandingOrigin::Started(std::wstring_view uri, uint64_t id, bool redirected) {
    if (redirected) {
        if (m_followed == id) m_landed = uri;
        return;
    }
    // A start that goes elsewhere is the page's own navigation, begun before the browser took
    // up the request.
    if (m_requested && (uri == *m_requested || SameWebOrigin(uri, *m_requested))) {
        m_landed = uri;
        m_followed = id;
        m_requested.reset();
    }
}

bool LandingOrigin::Includes(std::wstring_view uri) const noexcept {
    return SameWebOrigin(uri, m_landed);
}

}  // namespace HalvotraWindows
