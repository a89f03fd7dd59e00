#pragma once
// Finishes a running voice recording when the Windows session ends: the process is ended right
// after the main window has answered WM_ENDSESSION, and a file without its index does not play.
#include <windows.h>

namespace HalvotraWindows {

inline constexpr UINT_PTR kRecordingSessionEndSubclassId = 0xA0D1;

// Common-controls subclass procedure for the main window (identifier
// kRecordingSessionEndSubclassId, reference data 0).
LRESULT CALLBACK RecordingSessionEndSubclassProc(HWND hwnd, UINT message, WPARAM wParam,
                                                 LPARAM lParam, UINT_PTR subclassId,
                                                 DWORD_PTR refData);

}  // namespace HalvotraWindows
