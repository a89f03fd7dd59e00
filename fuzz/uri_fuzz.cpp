// The URI parser on hostile text: parts it gives are well formed.
#include "fuzz/FuzzText.h"
#include "platform/winrt/UriParts.h"

using namespace HalvotraWindows::Fuzzing;
using winrt::Windows::Foundation::ParseAbsoluteUri;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring text = AsUtf16Units(data, size);
    if (const auto parts = ParseAbsoluteUri(text)) {
        HALVOTRA_FUZZ_CHECK(!parts->scheme.empty());
        for (wchar_t c : parts->scheme) HALVOTRA_FUZZ_CHECK(!(c >= L'A' && c <= L'Z'));
        HALVOTRA_FUZZ_CHECK(parts->port >= -1 && parts->port <= 65535);
        HALVOTRA_FUZZ_CHECK(parts->query.empty() || parts->query[0] == L'?');
        HALVOTRA_FUZZ_CHECK(parts->fragment.empty() || parts->fragment[0] == L'#');
        const std::wstring escaped = winrt::Windows::Foundation::EscapeForRequest(parts->path);
        for (wchar_t c : escaped) HALVOTRA_FUZZ_CHECK(c > L' ' && c < 0x7F);
    }
    return 0;
}
