#include "common/MessageWindow.h"

namespace HalvotraWindows {

HWND CreateMessageOnlyWindow(const wchar_t* className, WNDPROC windowProc) noexcept {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW existing{sizeof(existing)};
    if (!GetClassInfoExW(instance, className, &existing)) {
        WNDCLASSEXW wc{sizeof(wc)};
        wc.lpfnWndProc = windowProc;
        wc.hInstance = instance;
        wc.lpszClassName = className;
        // Another thread may have registered it in between; creating the window tells.
        RegisterClassExW(&wc);
    }
    return CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                           nullptr);
}

}  // namespace HalvotraWindows
