#include "common/SystemMessage.h"

namespace HalvotraWindows {

std::optional<std::wstring> SystemMessageTableText(DWORD code) {
    const DWORD languages[] = {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                               MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT),
                               MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)};
    for (const DWORD language : languages) {
        wchar_t* buffer = nullptr;
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        if (length == 0 || buffer == nullptr) {
            if (buffer) LocalFree(buffer);
            continue;
        }
        std::wstring text(buffer, length);
        LocalFree(buffer);
        while (!text.empty() &&
               (text.back() == L' ' || text.back() == L'\t' || text.back() == L'\r' ||
                text.back() == L'\n' || text.back() == L'\0')) {
            text.pop_back();
        }
        return text;
    }
    return std::nullopt;
}

}  // namespace HalvotraWindows
