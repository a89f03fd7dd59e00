#pragma once
// Splitting of absolute URI text into its parts. No Windows header: a pure rule.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace winrt::Windows::Foundation {

struct UriParts {
    std::wstring scheme;    // lower-case
    std::wstring userInfo;  // without the '@'
    std::wstring host;      // lower-case; an IPv6 literal keeps its brackets
    int32_t port = -1;      // the scheme's default when none is written; -1 when it has none
    std::wstring path;      // as written, "/" for an empty path under an authority
    std::wstring query;     // with its leading '?', or empty
    std::wstring fragment;  // with its leading '#', or empty
    bool hasAuthority = false;
};

// The parts of an absolute URI: a scheme (a letter, then letters, digits, '+', '-', '.') and ':',
// then the rest; "//" starts an authority, whose host must not be empty for http and https.
// Nothing when the text is no absolute URI, holds a control character, or has white space in its
// scheme or authority.
std::optional<UriParts> ParseAbsoluteUri(std::wstring_view text);

// The absolute URI text that a reference (absolute, or relative as a redirect's Location may be)
// names when read against base, by RFC 3986's resolution; a fragment is dropped.
std::wstring ResolveReference(const UriParts& base, std::wstring_view reference);

// Text of the parts with the path and query escaped for the wire: space, '"', '<', '>', '\',
// '^', '`', '{', '|', '}' and every character past ASCII become %XX of their UTF-8 bytes.
std::wstring EscapeForRequest(std::wstring_view pathAndQuery);

}  // namespace winrt::Windows::Foundation
