#pragma once
// Which pages a web view trusts: with camera and microphone, with the application's scripts and
// with its messages. No Windows header: a pure rule.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace HalvotraWindows {

// Whether uri is origin itself or lies under it ("<origin>/..."): a longer host or a port fails.
bool IsUnderOrigin(std::wstring_view uri, std::wstring_view origin) noexcept;

// Whether both URLs are absolute with a host and have the same origin: scheme and host (both
// compared without case) and port (the scheme's default when none is written). URLs without a
// host (about:, data:, file:) have no origin that could match.
bool SameWebOrigin(std::wstring_view a, std::wstring_view b) noexcept;

// Whether uri is an absolute http or https URL with a host: a web page, which has an origin.
bool IsWebUrl(std::wstring_view uri) noexcept;

// The origin of the page where the latest navigation the application asked for landed. The
// server's redirects of that navigation move it, so a service that sends its rooms on to another
// host is still the one asked for; a page reached afterwards through a link or a script is not.
// Fed, in order, the URLs the application navigates to and the browser's navigation starts: the
// first start that is not a redirect and goes where the application asked (the same URL or its
// origin) is the application's navigation, and its id then marks its redirects. Until a
// navigation asked for has started, no page has the origin.
class LandingOrigin {
public:
    // The application asked the browser to go to url (a request that has not started yet is
    // replaced).
    void Request(std::wstring url);
    // The browser refused the latest request: no navigation of it will start.
    void CancelRequest() noexcept;
    // The browser starts navigation id towards uri; redirected: the server sent it there.
    void Started(std::wstring_view uri, uint64_t id, bool redirected);
    // Whether uri has the origin where the application's latest navigation landed.
    bool Includes(std::wstring_view uri) const noexcept;

private:
    std::optional<std::wstring> m_requested;
    std::optional<uint64_t> m_followed;
    std::wstring m_landed;
};

}  // namespace HalvotraWindows
