#pragma once
// Writes the changed key-value stores when the Windows session ends: the process is ended right
// after the main window has answered WM_ENDSESSION, before the writer's next pass.
#include <windows.h>

namespace HalvotraWindows {

inline constexpr UINT_PTR kKvSessionEndSubclassId = 0xB4FE;

// Common-controls subclass procedure for the main window (identifier kKvSessionEndSubclassId,
// reference data 0).
LRESULT CALLBACK KvSessionEndSubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT_PTR subclassId, DWORD_PTR refData);

}  // namespace HalvotraWindows
