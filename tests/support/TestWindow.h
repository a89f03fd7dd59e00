#pragma once
// Top-level windows that tests make on their own thread, each of a class of this program that the
// first window of that class registers.
#include <windows.h>

#include "common/WindowClass.h"

namespace HalvotraWindows::Testing {

// A window of class className, whose messages go to windowProc; null when it cannot be made.
inline HWND CreateTestWindow(const wchar_t* className, WNDPROC windowProc, DWORD extendedStyle,
                             DWORD style, int x, int y, int width, int height,
                             const wchar_t* title = L"") {
    RegisterWindowClassOnce(className, windowProc);
    return CreateWindowExW(extendedStyle, className, title, style, x, y, width, height, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
}

}  // namespace HalvotraWindows::Testing
