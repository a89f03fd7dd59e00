#include "modules/media/RecordingSessionEnd.h"

#include <commctrl.h>

#include "modules/media/VoiceRecorder.h"

namespace HalvotraWindows {

LRESULT CALLBACK RecordingSessionEndSubclassProc(HWND hwnd, UINT message, WPARAM wParam,
                                                 LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == WM_ENDSESSION && wParam) FinishRecordingBeforeExit();
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

}  // namespace HalvotraWindows
