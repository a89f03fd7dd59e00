#include "modules/storage/KvSessionEnd.h"

#include <commctrl.h>

#include "modules/storage/KeyValueModule.h"

namespace HalvotraWindows {

LRESULT CALLBACK KvSessionEndSubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT_PTR, DWORD_PTR) {
    if (message == WM_ENDSESSION && wParam) FlushKvStoresBeforeExit();
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

}  // namespace HalvotraWindows
