// Path and file-URL rules on hostile text. A path made into a file URL leads back to that path.
#include <algorithm>

#include "fuzz/FuzzText.h"
#include "modules/storage/PathRules.h"

#include "common/PathText.h"
#include "common/Text.h"

using namespace HalvotraWindows;
using namespace HalvotraWindows::Fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring wide = AsUtf16Units(data, size);
    HasFileScheme(wide);
    FileUriToPath(wide);
    MediaUriToPath(wide);
    NormalizeFsPath(AsBytes(data, size));

    // The parts of a path are pieces of it: the parent a prefix, the last component free of
    // separators; a path holding NUL names no file.
    HALVOTRA_FUZZ_CHECK(PathRootLength(wide) <= wide.size());
    HALVOTRA_FUZZ_CHECK(wide.starts_with(ParentPath(wide)));
    const std::wstring_view last = LastPathComponent(wide);
    HALVOTRA_FUZZ_CHECK(last.find_first_of(L"\\/") == std::wstring_view::npos);
    HALVOTRA_FUZZ_CHECK(std::wstring_view(wide).find(last) != std::wstring_view::npos);
    if (wide.find(L'\0') != std::wstring::npos) HALVOTRA_FUZZ_CHECK(!NamesAFile(wide));

    // The long form of a full path has one '\\' between its components and none is "." or "..".
    const std::wstring extended = ExtendedLengthPath(wide);
    if (!extended.empty() && extended != wide) {
        HALVOTRA_FUZZ_CHECK(extended.starts_with(L"\\\\?\\"));
        const std::wstring_view rest = std::wstring_view(extended).substr(4);
        size_t start = 0;
        while (start <= rest.size()) {
            const size_t end = std::min(rest.find(L'\\', start), rest.size());
            const std::wstring_view component = rest.substr(start, end - start);
            HALVOTRA_FUZZ_CHECK(component != L"." && component != L"..");
            HALVOTRA_FUZZ_CHECK(component.find(L'/') == std::wstring_view::npos);
            HALVOTRA_FUZZ_CHECK(!component.empty() || end == rest.size());
            start = end + 1;
        }
    }

    // A well-formed absolute path (what the modules hand to PathToFileUri) round-trips, unless it
    // holds '/': the URL's '/' comes back as '\'.
    const std::wstring path = Utf8ToWide(WideToUtf8(wide));  // unpaired surrogates repaired
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\' &&
        ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
        path.find(L'\0') == std::wstring::npos && path.find(L'/') == std::wstring::npos) {
        const std::string uri = PathToFileUri(path);
        HALVOTRA_FUZZ_CHECK(uri.starts_with("file:///"));
        HALVOTRA_FUZZ_CHECK(FileUriToPath(Utf8ToWide(uri)) == path);
        HALVOTRA_FUZZ_CHECK(MediaUriToPath(Utf8ToWide(uri)) == path);
        HALVOTRA_FUZZ_CHECK(NormalizeFsPath(uri) == path);
    }
    return 0;
}
