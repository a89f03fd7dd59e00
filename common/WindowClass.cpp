/*
 * Fills a WNDCLASSEXW from a WindowClassLook for the executable's module. RegisterWindowClassOnce
 * registers a class only when GetClassInfoExW does not already find it there.
 */
#include "common/WindowClass.h"

namespace HalvotraWindows {

bool RegisterWindowClass(const wchar_t* className, WNDPROC windowProc,
                         const WindowClassLook& look) noexcept {
    // cbSize is the first member, and the braces zero everything else, such as the extra bytes and
    // the small icon.
    WNDCLASSEXW wc{sizeof(wc)};
    wc.style = look.style;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = look.icon;
    wc.hCursor = look.cursor;
    wc.hbrBackground = look.background;
    wc.lpszClassName = className;
    return RegisterClassExW(&wc) != 0;
}

void RegisterWindowClassOnce(const wchar_t* className, WNDPROC windowProc,
                             const WindowClassLook& look) noexcept {
    WNDCLASSEXW existing{sizeof(existing)};
    if (GetClassInfoExW(GetModuleHandleW(nullptr), className, &existing)) return;
    // The result is dropped; a later window creation shows whether the class exists.
    RegisterWindowClass(className, windowProc, look);
}

}  // namespace HalvotraWindows
