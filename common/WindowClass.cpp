#include "common/WindowClass.h"

namespace HalvotraWindows {

void RegisterWindowClassOnce(const wchar_t* className, WNDPROC windowProc) noexcept {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW existing{sizeof(existing)};
    if (GetClassInfoExW(instance, className, &existing)) return;
    WNDCLASSEXW wc{sizeof(wc)};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.lpszClassName = className;
    RegisterClassExW(&wc);
}

}  // namespace HalvotraWindows
