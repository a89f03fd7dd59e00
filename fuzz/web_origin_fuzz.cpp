// Which pages the web engines trust, on hostile URLs. Same-origin is symmetric and holds only
// between URLs with a host; a URL written from a known origin (any letter case, the default port
// left out or written, any user name, path, query and fragment) matches exactly the URLs of the
// same origin. A page is under an origin when it is the origin or a path below it, and never when
// the origin is merely a prefix of its host or port. The landing origin moves only with the
// requested navigation and its own redirects. The input is two URLs separated by '\n'.
#include <string>

#include "fuzz/FuzzText.h"
#include "fuzz/FuzzUri.h"
#include "modules/webengines/WebOrigin.h"
#include "platform/winrt/UriParts.h"

using namespace HalvotraWindows;
using namespace HalvotraWindows::Fuzzing;
using winrt::Windows::Foundation::ParseAbsoluteUri;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring text = AsUtf16Units(data, size);
    const size_t newline = text.find(L'\n');
    const std::wstring_view a = std::wstring_view(text).substr(0, newline);
    const std::wstring_view b =
        newline == std::wstring::npos ? a : std::wstring_view(text).substr(newline + 1);

    const bool same = SameWebOrigin(a, b);
    HALVOTRA_FUZZ_CHECK(SameWebOrigin(b, a) == same);
    if (same) {
        const auto parts = ParseAbsoluteUri(a);
        HALVOTRA_FUZZ_CHECK(parts && parts->hasAuthority && !parts->host.empty() &&
                            parts->scheme != L"file");
        HALVOTRA_FUZZ_CHECK(SameWebOrigin(a, a) && SameWebOrigin(b, b));
    }

    const bool under = IsUnderOrigin(a, b);
    HALVOTRA_FUZZ_CHECK(!under ||
                        (a.starts_with(b) && (a.size() == b.size() || a[b.size()] == L'/')));
    HALVOTRA_FUZZ_CHECK(IsUnderOrigin(b, b));
    HALVOTRA_FUZZ_CHECK(IsUnderOrigin(std::wstring(b) + L"/" + std::wstring(a), b));
    for (const wchar_t* longer : {L".evil.example/", L":8443/", L"s/", L"@evil/", L"?/", L"x"})
        HALVOTRA_FUZZ_CHECK(!IsUnderOrigin(std::wstring(b) + longer, b));

    // A web URL has an origin: its own.
    HALVOTRA_FUZZ_CHECK(!IsWebUrl(a) || SameWebOrigin(a, a));

    // Asked for a, the browser starts b: b is the requested navigation only when it goes where a
    // does; another navigation's redirect never moves the landing, the followed one's does.
    LandingOrigin landing;
    landing.Request(std::wstring(a));
    landing.Started(b, 1, false);
    const bool taken = a == b || SameWebOrigin(b, a);
    HALVOTRA_FUZZ_CHECK(landing.Includes(b) == (taken && SameWebOrigin(b, b)));
    landing.Started(a, 2, true);
    HALVOTRA_FUZZ_CHECK(landing.Includes(b) == (taken && SameWebOrigin(b, b)));
    landing.Started(a, 1, true);
    HALVOTRA_FUZZ_CHECK(landing.Includes(b) == (taken && SameWebOrigin(b, a)));

    FuzzedDataProvider input(data, size);
    UriOrigin firstOrigin, secondOrigin;
    const std::wstring first =
        ConsumeOriginUri(input, firstOrigin, static_cast<int>(std::size(kOriginSchemes)));
    const std::wstring second =
        ConsumeOriginUri(input, secondOrigin, static_cast<int>(std::size(kOriginSchemes)));
    HALVOTRA_FUZZ_CHECK(SameWebOrigin(first, second) == (firstOrigin == secondOrigin));
    HALVOTRA_FUZZ_CHECK(SameWebOrigin(first, first));
    // A file URL has no origin, not even its own.
    const std::wstring file = L"file://" + first.substr(first.find(L"://") + 3);
    HALVOTRA_FUZZ_CHECK(!SameWebOrigin(file, file) && !SameWebOrigin(first, file));
    return 0;
}
