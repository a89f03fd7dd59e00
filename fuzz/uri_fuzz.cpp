// The URI parser on hostile text: parts it gives are well formed. Reference resolution (what a
// redirect's Location goes through): an absolute reference comes back as written; a relative one
// keeps the base's scheme and authority, loses its fragment and every "." and ".." segment, and
// parses again. The input is a base, then optionally '\n' and a reference to read against it.
#include <string>
#include <string_view>

#include "fuzz/FuzzText.h"
#include "platform/winrt/UriParts.h"

using namespace HalvotraWindows::Fuzzing;
using winrt::Windows::Foundation::ParseAbsoluteUri;
using winrt::Windows::Foundation::ResolveReference;
using winrt::Windows::Foundation::UriParts;

namespace {

void CheckParts(const UriParts& parts) {
    HALVOTRA_FUZZ_CHECK(!parts.scheme.empty());
    for (wchar_t c : parts.scheme) HALVOTRA_FUZZ_CHECK(!(c >= L'A' && c <= L'Z'));
    HALVOTRA_FUZZ_CHECK(parts.port >= -1 && parts.port <= 65535);
    HALVOTRA_FUZZ_CHECK(parts.query.empty() || parts.query[0] == L'?');
    HALVOTRA_FUZZ_CHECK(parts.fragment.empty() || parts.fragment[0] == L'#');
    const std::wstring escaped = winrt::Windows::Foundation::EscapeForRequest(parts.path);
    for (wchar_t c : escaped) HALVOTRA_FUZZ_CHECK(c > L' ' && c < 0x7F);
}

bool HasControl(std::wstring_view text) {
    for (wchar_t c : text) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

void CheckResolution(const UriParts& base, std::wstring_view reference) {
    const std::wstring resolved = ResolveReference(base, reference);
    if (ParseAbsoluteUri(reference)) {
        HALVOTRA_FUZZ_CHECK(resolved == reference);
        return;
    }
    const std::wstring_view written = reference.substr(0, reference.find(L'#'));
    if (written.starts_with(L"//")) {
        HALVOTRA_FUZZ_CHECK(resolved == base.scheme + L":" + std::wstring(written));
        return;
    }
    // A reference that starts like a scheme is taken as one, whatever else it holds.
    const size_t colon = written.find(L':');
    if (colon != std::wstring_view::npos && written.find_first_of(L"/?") > colon) return;
    if (!base.hasAuthority || base.host.empty() || HasControl(reference)) return;
    // The parser takes "h:x:" as host "h:x" with the default port, which cannot be written back.
    if (!base.host.starts_with(L"[") && base.host.find(L':') != std::wstring::npos) return;

    const auto parts = ParseAbsoluteUri(resolved);
    HALVOTRA_FUZZ_CHECK(parts.has_value());
    HALVOTRA_FUZZ_CHECK(parts->scheme == base.scheme && parts->userInfo == base.userInfo &&
                        parts->host == base.host && parts->port == base.port);
    HALVOTRA_FUZZ_CHECK(parts->fragment.empty());
    const size_t question = written.find(L'?');
    const std::wstring_view path = written.substr(0, question);
    const std::wstring_view query =
        question == std::wstring_view::npos ? std::wstring_view() : written.substr(question);
    HALVOTRA_FUZZ_CHECK(parts->query == (!query.empty() || !path.empty() ? query : base.query));
    if (path.empty()) {
        HALVOTRA_FUZZ_CHECK(parts->path == base.path);
        return;
    }
    HALVOTRA_FUZZ_CHECK(parts->path.starts_with(L"/"));
    size_t start = 1;
    while (start <= parts->path.size()) {
        const size_t end = std::min(parts->path.find(L'/', start), parts->path.size());
        const std::wstring_view segment = std::wstring_view(parts->path).substr(start, end - start);
        HALVOTRA_FUZZ_CHECK(segment != L"." && segment != L"..");
        start = end + 1;
    }
    // What the path ends with is kept, unless it is a dot segment.
    const std::wstring_view last = path.substr(path.rfind(L'/') + 1);
    if (!last.empty() && last != L"." && last != L"..")
        HALVOTRA_FUZZ_CHECK(parts->path.ends_with(last));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring text = AsUtf16Units(data, size);
    const size_t newline = text.find(L'\n');
    const std::wstring_view first = std::wstring_view(text).substr(0, newline);
    if (const auto parts = ParseAbsoluteUri(text)) CheckParts(*parts);
    const auto base = ParseAbsoluteUri(first);
    if (!base) return 0;
    CheckParts(*base);
    if (newline != std::wstring::npos)
        CheckResolution(*base, std::wstring_view(text).substr(newline + 1));
    for (const std::wstring_view reference :
         {L"g", L"./g/", L"../../g", L"/./g/..", L"?y", L"g?y#s", L"", L"#s", L"//g", L".."}) {
        CheckResolution(*base, reference);
    }
    return 0;
}
