#pragma once
// Keeps the main window at least 800 by 600 at 96 DPI, scaled by the window's DPI.
#include <windows.h>

namespace HalvotraWindows {

inline constexpr UINT_PTR kMinSizeSubclassId = 0xB3FE;

// Common-controls subclass procedure (identifier kMinSizeSubclassId, reference data 0).
LRESULT CALLBACK MinSizeSubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR subclassId, DWORD_PTR refData);

}  // namespace HalvotraWindows
