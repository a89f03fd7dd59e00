/*
 * Lets default handling fill MINMAXINFO, then sets the minimum track size to 800 by 600 scaled to
 * the window's DPI, and removes the subclass at WM_NCDESTROY.
 */
#include "host/MinSize.h"

#include <commctrl.h>

#include "common/WindowDpi.h"

namespace HalvotraWindows {

LRESULT CALLBACK MinSizeSubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR, DWORD_PTR) {
    if (message == WM_GETMINMAXINFO) {
        const LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
        const int dpi = static_cast<int>(WindowDpi(hwnd));
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        // At 144 DPI, MulDiv(800, 144, 96) gives 1200, and 600 gives 900.
        info->ptMinTrackSize.x = MulDiv(800, dpi, 96);
        info->ptMinTrackSize.y = MulDiv(600, dpi, 96);
        return result;
    }
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(hwnd, MinSizeSubclassProc, kMinSizeSubclassId);
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

}  // namespace HalvotraWindows
