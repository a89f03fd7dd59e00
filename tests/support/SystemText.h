#pragma once
// The system's own text for a Win32 failure, read straight from its message table: the oracle for
// the messages platform errors carry, independent of the program's own lookup.
#include <windows.h>

#include <string>

namespace HalvotraWindows::Testing {

inline std::wstring Win32MessageText(HRESULT code) {
    wchar_t text[1024] = {};
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, HRESULT_CODE(code),
        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, 1024, nullptr);
    while (length > 0 &&
           (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' ')) {
        --length;
    }
    return std::wstring(text, length);
}

}  // namespace HalvotraWindows::Testing
