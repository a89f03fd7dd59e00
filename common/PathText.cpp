#include "common/PathText.h"

#include <array>
#include <vector>

#include "common/Text.h"

namespace HalvotraWindows {

size_t PathRootLength(std::wstring_view path) {
    size_t i = 0;
    if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) {
        i = 2;
        while (i < path.size() && !IsPathSeparator(path[i])) ++i;  // server
        while (i < path.size() && IsPathSeparator(path[i])) ++i;
        while (i < path.size() && !IsPathSeparator(path[i])) ++i;  // share
    } else if (path.size() >= 2 && path[1] == L':') {
        i = 2;
    }
    while (i < path.size() && IsPathSeparator(path[i])) ++i;
    return i;
}

std::wstring_view LastPathComponent(std::wstring_view path) {
    const size_t root = PathRootLength(path);
    size_t end = path.size();
    while (end > root && IsPathSeparator(path[end - 1])) --end;
    size_t start = end;
    while (start > root && !IsPathSeparator(path[start - 1])) --start;
    return path.substr(start, end - start);
}

std::wstring_view ParentPath(std::wstring_view path) {
    const size_t root = PathRootLength(path);
    size_t end = path.size();
    while (end > root && !IsPathSeparator(path[end - 1])) --end;
    while (end > root && IsPathSeparator(path[end - 1])) --end;
    return path.substr(0, end);
}

bool IsReservedDeviceName(std::wstring_view component) {
    // The device is named by what comes before an extension or a stream, trailing spaces apart.
    std::wstring_view base = component.substr(0, component.find_first_of(L".:"));
    while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
    static constexpr std::array<std::wstring_view, 6> kPlain = {L"CON", L"PRN",    L"AUX",
                                                                L"NUL", L"CONIN$", L"CONOUT$"};
    for (const auto name : kPlain) {
        if (AsciiEqualIgnoringCase(base, name)) return true;
    }
    if (base.size() != 4) return false;
    if (!AsciiEqualIgnoringCase(base.substr(0, 3), L"COM") &&
        !AsciiEqualIgnoringCase(base.substr(0, 3), L"LPT")) {
        return false;
    }
    const wchar_t digit = base[3];
    return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
           digit == L'\u00B3';
}

bool NamesAFile(std::wstring_view path) {
    if (path.find(L'\0') != std::wstring_view::npos) return false;
    if (path.starts_with(L"\\\\?\\")) return true;  // names reach the file system unchanged
    return !IsReservedDeviceName(LastPathComponent(path));
}

std::wstring ExtendedLengthPath(std::wstring_view fullPath) {
    if (fullPath.starts_with(L"\\\\?\\") || fullPath.starts_with(L"\\\\.\\"))
        return std::wstring(fullPath);
    const bool drive = fullPath.size() >= 3 && fullPath[1] == L':' &&
                       IsPathSeparator(fullPath[2]) &&
                       ((fullPath[0] >= L'A' && fullPath[0] <= L'Z') ||
                        (fullPath[0] >= L'a' && fullPath[0] <= L'z'));
    const bool unc = fullPath.size() >= 3 && IsPathSeparator(fullPath[0]) &&
                     IsPathSeparator(fullPath[1]) && !IsPathSeparator(fullPath[2]);
    if (!drive && !unc) return std::wstring();

    // The root: "X:" or "server\share", each part taken as written.
    std::wstring result;
    size_t at = 0;
    if (drive) {
        result = L"\\\\?\\";
        result.append(fullPath.substr(0, 2));
        at = 2;
    } else {
        result = L"\\\\?\\UNC";
        at = 2;
        for (int part = 0; part < 2 && at < fullPath.size(); ++part) {
            const size_t start = at;
            while (at < fullPath.size() && !IsPathSeparator(fullPath[at])) ++at;
            const std::wstring_view name = fullPath.substr(start, at - start);
            if (name == L"." || name == L"..") return std::wstring();  // no server or share
            result.push_back(L'\\');
            result.append(name);
            while (at < fullPath.size() && IsPathSeparator(fullPath[at])) ++at;
        }
    }
    const size_t rootLength = result.size();

    std::vector<size_t> starts;  // where each kept component begins in result
    while (at < fullPath.size()) {
        while (at < fullPath.size() && IsPathSeparator(fullPath[at])) ++at;
        const size_t start = at;
        while (at < fullPath.size() && !IsPathSeparator(fullPath[at])) ++at;
        const std::wstring_view component = fullPath.substr(start, at - start);
        if (component.empty() || component == L".") continue;
        if (component == L"..") {
            if (!starts.empty()) {
                result.resize(starts.back());
                starts.pop_back();
            }
            continue;
        }
        starts.push_back(result.size());
        result.push_back(L'\\');
        result.append(component);
    }
    if (result.size() == rootLength && drive) result.push_back(L'\\');
    return result;
}

}  // namespace HalvotraWindows
