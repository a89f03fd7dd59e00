#pragma once
// What the HTTP client does with an answer that may be a redirect. No Windows header: a pure rule.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/winrt/UriParts.h"

namespace winrt::Windows::Web::Http {

enum class RedirectAction {
    Answer,  // the answer is the response
    Follow,  // the request is sent again, to the Location
    Fail,    // the Location leads nowhere a request can go: the request fails
};

struct RedirectStep {
    RedirectAction action = RedirectAction::Answer;
    std::wstring to;  // Follow: the absolute URI the request goes on to
    // Follow: whether the caller's credentials go with it, only to the origin (scheme, host and
    // port) they were given for.
    bool keepsCredentials = false;
};

// The step for an answer of this status to a request sent to from, with or without a body, whose
// Location header (when it has one) is location:
// - 301, 302, 303, 307 and 308 are followed; a request with a body follows only 307 and 308,
//   which keep the method and the body. Any other status, or a redirect without a Location, is the
//   answer.
// - A Location that is no http or https URI, read against from, fails the request.
// - From https to http the redirect is the answer: the request, its headers and its body would
//   travel in clear text.
RedirectStep DecideRedirect(uint32_t status, bool hasBody, const Foundation::UriParts& from,
                            std::optional<std::wstring_view> location);

// Whether a request header carries the caller's credentials (Authorization, Proxy-Authorization,
// Cookie; any letter case), which a redirect to another origin leaves behind.
bool IsCredentialHeader(std::wstring_view name);

}  // namespace winrt::Windows::Web::Http
