#pragma once
// A window's DPI, the one reading behind every size that scales with it.
#include <windows.h>

namespace HalvotraWindows {

// The window's DPI; 96 when the system reports none.
UINT WindowDpi(HWND window) noexcept;

// Replaces GetDpiForWindow for every reading (nullptr restores it). For tests.
void SetWindowDpiReaderForTesting(UINT(WINAPI* reader)(HWND)) noexcept;

}  // namespace HalvotraWindows
