/*
 * Asks FormatMessageW, with a system-allocated buffer, for the code's text in three languages in
 * turn. Returns the first text found, with trailing white space and NULs trimmed.
 */
#include "common/SystemMessage.h"

#include "common/Handles.h"

namespace HalvotraWindows {

std::optional<std::wstring> SystemMessageTableText(DWORD code) {
    const DWORD languages[] = {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                               MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT),
                               MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)};
    for (const DWORD language : languages) {
        UniqueLocalText buffer;
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, code, language, reinterpret_cast<wchar_t*>(buffer.Put()), 0, nullptr);
        // A zero length means this language has no text for the code, so the next language is
        // tried.
        if (length == 0 || !buffer) continue;
        std::wstring text(buffer.Get(), length);
        // System texts often end in "\r\n", so "Access is denied.\r\n" comes back as "Access is
        // denied.".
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
