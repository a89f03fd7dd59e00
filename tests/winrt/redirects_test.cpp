// What the HTTP client does with a redirect: where it goes, whether it goes at all, and whether
// the caller's credentials go with it.
#include "platform/winrt/http/HttpRedirects.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/Text.h"

using winrt::Windows::Foundation::ParseAbsoluteUri;
using winrt::Windows::Web::Http::DecideRedirect;
using winrt::Windows::Web::Http::IsCredentialHeader;
using winrt::Windows::Web::Http::RedirectAction;

namespace {

constexpr auto Answer = RedirectAction::Answer;
constexpr auto Follow = RedirectAction::Follow;
constexpr auto Fail = RedirectAction::Fail;

struct RedirectCase {
    const wchar_t* from;
    uint32_t status;
    bool hasBody;
    const wchar_t* location;  // nullptr: the answer has no Location
    RedirectAction action;
    const wchar_t* to;      // when followed
    bool keepsCredentials;  // when followed
};

TEST(Redirects, FollowsOnlyWhatKeepsTheRequestWholeAndSafe) {
    const RedirectCase cases[] = {
        // Every redirect status without a body; relative and scheme-relative Locations.
        {L"http://a/x/y", 301, false, L"z", Follow, L"http://a/x/z", true},
        {L"http://a/x", 302, false, L"/y?q=1", Follow, L"http://a/y?q=1", true},
        {L"http://a/x", 303, false, L"//b/y", Follow, L"http://b/y", false},
        {L"http://a/x", 307, false, L"http://a:80/y", Follow, L"http://a:80/y", true},
        {L"http://a/x", 308, false, L"http://a/y", Follow, L"http://a/y", true},
        // No redirect, even with a Location; a redirect without one is the answer.
        {L"http://a/x", 200, false, L"/y", Answer, L"", false},
        {L"http://a/x", 300, false, L"/y", Answer, L"", false},
        {L"http://a/x", 304, false, L"/y", Answer, L"", false},
        {L"http://a/x", 305, false, L"/y", Answer, L"", false},
        {L"http://a/x", 306, false, L"/y", Answer, L"", false},
        {L"http://a/x", 404, false, L"/y", Answer, L"", false},
        {L"http://a/x", 302, false, nullptr, Answer, L"", false},
        // With a body, only the redirects that keep the method and the body.
        {L"http://a/x", 301, true, L"/y", Answer, L"", false},
        {L"http://a/x", 302, true, L"/y", Answer, L"", false},
        {L"http://a/x", 303, true, L"/y", Answer, L"", false},
        {L"http://a/x", 307, true, L"/y", Follow, L"http://a/y", true},
        {L"http://a/x", 308, true, L"/y", Follow, L"http://a/y", true},
        // Never from https down to http: the request would go on in clear text.
        {L"https://a/x", 301, false, L"http://a/x", Answer, L"", false},
        {L"https://a/x", 302, false, L"http://a/x", Answer, L"", false},
        {L"https://a/x", 307, true, L"http://a/x", Answer, L"", false},
        {L"https://a/x", 308, true, L"HTTP://a/x", Answer, L"", false},
        {L"https://a/x", 302, false, L"//b/y", Follow, L"https://b/y", false},
        {L"http://a/x", 302, false, L"https://a/x", Follow, L"https://a/x", false},
        // Credentials stay with their origin: scheme, host and port, the defaults filled in.
        {L"https://a/x", 302, false, L"https://a/y", Follow, L"https://a/y", true},
        {L"HTTPS://A:443/x", 302, false, L"https://a/y", Follow, L"https://a/y", true},
        {L"https://a/x", 302, false, L"https://a:8443/y", Follow, L"https://a:8443/y", false},
        {L"http://a:8080/x", 307, true, L"http://a:8081/x", Follow, L"http://a:8081/x", false},
        {L"http://127.0.0.1:8000/r", 302, false, L"http://localhost:8000/echo", Follow,
         L"http://localhost:8000/echo", false},
        {L"http://a/x", 302, false, L"http://a.example/x", Follow, L"http://a.example/x", false},
        {L"http://a/x", 302, false, L"http://A/y", Follow, L"http://A/y", true},
        // A Location that leads nowhere a request can go fails the request.
        {L"http://a/x", 302, false, L"ftp://a/y", Fail, L"", false},
        {L"http://a/x", 307, true, L"mailto:someone@a", Fail, L"", false},
        {L"http://a/x", 301, false, L"http://", Fail, L"", false},
        {L"https://a/x", 302, false, L"http://x y/", Fail, L"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << HalvotraWindows::WideToUtf8(c.from) << " " << c.status
                     << (c.hasBody ? " with a body" : "") << " to "
                     << (c.location ? HalvotraWindows::WideToUtf8(c.location) : "(none)"));
        const auto from = ParseAbsoluteUri(c.from);
        ASSERT_TRUE(from);
        const auto step = DecideRedirect(
            c.status, c.hasBody, *from,
            c.location ? std::optional<std::wstring_view>(c.location) : std::nullopt);
        EXPECT_EQ(step.action, c.action);
        if (c.action != Follow) continue;
        EXPECT_EQ(step.to, c.to);
        EXPECT_EQ(step.keepsCredentials, c.keepsCredentials);
    }
}

TEST(Redirects, CredentialHeadersAreAuthorizationProxyAuthorizationAndCookie) {
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"Authorization", true},
        {L"authorization", true},
        {L"PROXY-AUTHORIZATION", true},
        {L"Proxy-Authorization", true},
        {L"Cookie", true},
        {L"cOOKIE", true},
        {L"Cookie2", false},
        {L"Set-Cookie", false},
        {L"X-Authorization", false},
        {L"Authorization ", false},
        {L"WWW-Authenticate", false},
        {L"Accept", false},
        {L"", false},
    };
    for (const auto& [name, credential] : cases) {
        EXPECT_EQ(IsCredentialHeader(name), credential) << HalvotraWindows::WideToUtf8(name);
    }
}

}  // namespace
