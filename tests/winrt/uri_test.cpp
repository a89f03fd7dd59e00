#include "platform/winrt/Uri.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/winrt/Error.h"
#include "tests/support/SystemText.h"

using winrt::Windows::Foundation::EscapeForRequest;
using winrt::Windows::Foundation::ParseAbsoluteUri;
using winrt::Windows::Foundation::Uri;

namespace {

TEST(Uri, RefusesTextThatIsNoAbsoluteUri) {
    for (const wchar_t* text :
         {L"", L"null", L"/relative/path", L"127.0.0.1:80", L"://x", L"1http://x", L"http://",
          L"http:x", L"http://x y/", L"http://x/a\r\nb", L"http://x:99999/", L"http://x:8a/",
          L"http://[::1/", L"ht tp://x"}) {
        SCOPED_TRACE(testing::Message() << "text: " << text);
        try {
            Uri uri(text);
            ADD_FAILURE() << "accepted";
        } catch (const winrt::hresult_error& e) {
            EXPECT_EQ(e.code(), E_INVALIDARG);
            EXPECT_EQ(e.message(), HalvotraWindows::Testing::Win32MessageText(E_INVALIDARG));
        }
    }
}

struct UriCase {
    const wchar_t* text;
    const wchar_t* scheme;
    const wchar_t* host;
    int port;
    const wchar_t* path;
    const wchar_t* query;
};

TEST(Uri, SplitsAbsoluteUris) {
    const UriCase cases[] = {
        {L"http://127.0.0.1:8080/a/b?x=1#frag", L"http", L"127.0.0.1", 8080, L"/a/b", L"?x=1"},
        {L"HTTPS://Example.COM", L"https", L"example.com", 443, L"/", L""},
        {L"http://user:pw@host/p", L"http", L"host", 80, L"/p", L""},
        {L"http://[::1]:81/v6", L"http", L"[::1]", 81, L"/v6", L""},
        {L"http://h?only=query", L"http", L"h", 80, L"/", L"?only=query"},
        {L"http://h/a b", L"http", L"h", 80, L"/a b", L""},
        {L"mailto:someone@example.com", L"mailto", L"", -1, L"someone@example.com", L""},
        {L"file:///C:/x", L"file", L"", -1, L"/C:/x", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "text: " << c.text);
        const Uri uri(c.text);
        EXPECT_EQ(uri.SchemeName(), c.scheme);
        EXPECT_EQ(uri.Host(), c.host);
        EXPECT_EQ(uri.Port(), c.port);
        EXPECT_EQ(uri.Path(), c.path);
        EXPECT_EQ(uri.Query(), c.query);
    }
    EXPECT_EQ(Uri(L"HTTP://H:80/p?q#f").AbsoluteUri(), L"http://h/p?q#f");
    EXPECT_EQ(Uri(L"http://h:81").AbsoluteUri(), L"http://h:81/");
}

// A redirect's Location read against the URI that was asked for.
TEST(Uri, CombinesReferencesAsRfc3986Resolves) {
    const Uri base(L"http://a:8080/b/c/d;p?q#f");
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"g", L"http://a:8080/b/c/g"},
        {L"./g", L"http://a:8080/b/c/g"},
        {L"g/", L"http://a:8080/b/c/g/"},
        {L"/g", L"http://a:8080/g"},
        {L"//g/x", L"http://g/x"},
        {L"?y", L"http://a:8080/b/c/d;p?y"},
        {L"g?y#s", L"http://a:8080/b/c/g?y"},
        {L"", L"http://a:8080/b/c/d;p?q"},
        {L"#s", L"http://a:8080/b/c/d;p?q"},
        {L"../g", L"http://a:8080/b/g"},
        {L"../../../g", L"http://a:8080/g"},
        {L"/./g/../h", L"http://a:8080/h"},
        {L"https://other/x?1", L"https://other/x?1"},
    };
    for (const auto& [reference, expected] : cases) {
        SCOPED_TRACE(testing::Message() << "reference: " << reference);
        EXPECT_EQ(base.CombineUri(reference).AbsoluteUri(), expected);
    }
    EXPECT_THROW(base.CombineUri(L"http://"), winrt::hresult_error);
}

TEST(Uri, EscapesTheRequestTargetForTheWire) {
    EXPECT_EQ(EscapeForRequest(L"/a b/\u00e9?q=\"x\"&r=%41"), L"/a%20b/%C3%A9?q=%22x%22&r=%41");
    EXPECT_EQ(EscapeForRequest(L"/plain/path?x=1"), L"/plain/path?x=1");
}

}  // namespace
