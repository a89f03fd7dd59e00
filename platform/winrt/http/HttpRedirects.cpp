#include "platform/winrt/http/HttpRedirects.h"

#include <utility>

#include "common/Text.h"

namespace winrt::Windows::Web::Http {

namespace {

bool IsHttpScheme(std::wstring_view scheme) {
    return scheme == L"http" || scheme == L"https";
}

// Schemes and hosts are lower-case and the port is the scheme's default when none is written, so
// "http://H" and "http://h:80" are one origin.
bool SameOrigin(const Foundation::UriParts& a, const Foundation::UriParts& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace

RedirectStep DecideRedirect(uint32_t status, bool hasBody, const Foundation::UriParts& from,
                            std::optional<std::wstring_view> location) {
    const bool keepsMethod = status == 307 || status == 308;
    if (!keepsMethod && !(status == 301 || status == 302 || status == 303)) return {};
    // Any other redirect would have to send the request on without its body.
    if (hasBody && !keepsMethod) return {};
    if (!location) return {};
    std::wstring target = Foundation::ResolveReference(from, *location);
    const std::optional<Foundation::UriParts> to = Foundation::ParseAbsoluteUri(target);
    if (!to || !IsHttpScheme(to->scheme)) return {RedirectAction::Fail, {}, false};
    if (from.scheme == L"https" && to->scheme == L"http") return {};
    return {RedirectAction::Follow, std::move(target), SameOrigin(from, *to)};
}

bool IsCredentialHeader(std::wstring_view name) {
    using HalvotraWindows::AsciiEqualIgnoringCase;
    return AsciiEqualIgnoringCase(name, L"Authorization") ||
           AsciiEqualIgnoringCase(name, L"Proxy-Authorization") ||
           AsciiEqualIgnoringCase(name, L"Cookie");
}

}  // namespace winrt::Windows::Web::Http
