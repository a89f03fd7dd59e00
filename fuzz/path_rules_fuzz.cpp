// Path and file-URL rules on hostile text. A path made into a file URL leads back to that path;
// every spelling of a device name is taken for a device, in any case, with any extension or
// stream, and a path ending in one names no file unless it is in the "\\?\" form.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>

#include "fuzz/FuzzText.h"
#include "modules/storage/files/PathRules.h"

#include "common/PathText.h"
#include "common/Text.h"

using namespace HalvotraWindows;
using namespace HalvotraWindows::Fuzzing;

namespace {

std::wstring SwapAsciiCase(std::wstring_view text) {
    std::wstring swapped(text);
    for (wchar_t& c : swapped) {
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
        else if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return swapped;
}

// A device name as a program might spell it: any case, maybe spaces, then maybe an extension or a
// stream.
std::wstring ConsumeDeviceComponent(FuzzedDataProvider& input) {
    static constexpr const wchar_t* kPlain[] = {L"CON", L"PRN",    L"AUX",
                                                L"NUL", L"CONIN$", L"CONOUT$"};
    static constexpr wchar_t kDigits[] = {L'0', L'1', L'2', L'3', L'4', L'5', L'6',
                                          L'7', L'8', L'9', 0xB9, 0xB2, 0xB3};
    std::wstring name;
    if (input.ConsumeBool()) {
        name = input.PickValueInArray(kPlain);
    } else {
        name = input.ConsumeBool() ? L"COM" : L"LPT";
        name += input.PickValueInArray(kDigits);
    }
    for (wchar_t& c : name) {
        if (input.ConsumeBool() && c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    name.append(input.ConsumeIntegralInRange<size_t>(0, 3), L' ');
    // What follows is anything but a separator, which would end the component.
    std::wstring rest = ConsumeUtf16Units(input, 8);
    std::replace_if(
        rest.begin(), rest.end(), [](wchar_t c) { return c == L'\\' || c == L'/'; }, L'_');
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            break;
        case 1:
            name += L'.' + rest;
            break;
        default:
            name += L':' + rest;
            break;
    }
    return name;
}

}  // namespace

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

    // Device names: letter case never matters, nor what follows a '.' or ':' after the name.
    const bool device = IsReservedDeviceName(last);
    HALVOTRA_FUZZ_CHECK(IsReservedDeviceName(SwapAsciiCase(last)) == device);
    if (last.find_first_of(L".:") == std::wstring_view::npos) {
        HALVOTRA_FUZZ_CHECK(IsReservedDeviceName(std::wstring(last) + L".txt") == device);
        HALVOTRA_FUZZ_CHECK(IsReservedDeviceName(std::wstring(last) + L":stream") == device);
    }
    if (device && !wide.starts_with(L"\\\\?\\")) HALVOTRA_FUZZ_CHECK(!NamesAFile(wide));
    if (!device && wide.find(L'\0') == std::wstring::npos) HALVOTRA_FUZZ_CHECK(NamesAFile(wide));
    // A name that starts with no device's first letter names no device.
    if (!last.empty() && std::wstring_view(L"cCpPaAnNlL").find(last[0]) == std::wstring_view::npos)
        HALVOTRA_FUZZ_CHECK(!device);

    // Each spelling of a device, in a folder or alone, names a device; in the "\\?\" form, a file.
    FuzzedDataProvider input(data, size);
    const std::wstring component = ConsumeDeviceComponent(input);
    HALVOTRA_FUZZ_CHECK(IsReservedDeviceName(component));
    HALVOTRA_FUZZ_CHECK(!NamesAFile(component));
    HALVOTRA_FUZZ_CHECK(!NamesAFile(L"C:\\Users\\me/" + component));
    HALVOTRA_FUZZ_CHECK(!NamesAFile(L"\\\\server\\share\\" + component + L"\\"));
    HALVOTRA_FUZZ_CHECK(NamesAFile(L"\\\\?\\C:\\" + component) ==
                        (component.find(L'\0') == std::wstring::npos));
    HALVOTRA_FUZZ_CHECK(!IsReservedDeviceName(L"x" + component));
    HALVOTRA_FUZZ_CHECK(NamesAFile(L"C:\\" + component + L"\\file.txt") ==
                        (component.find(L'\0') == std::wstring::npos));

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
