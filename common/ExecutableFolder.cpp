#include "common/ExecutableFolder.h"

#include <windows.h>

namespace HalvotraWindows {

std::wstring ExecutableFolder() {
    // GetModuleFileNameW cuts the path to the buffer without failing, so the buffer grows until
    // the path fits: an install folder past MAX_PATH must not give a wrong bundle root.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        if (path.size() >= 32768) return {};  // longer than any Windows path
        path.resize(path.size() * 2);
    }
    const size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) return {};
    path.resize(separator);
    return path;
}

}  // namespace HalvotraWindows
