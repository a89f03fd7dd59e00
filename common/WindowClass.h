#pragma once
// Window classes of this program, registered by the first window of each class.
#include <windows.h>

namespace HalvotraWindows {

// What the windows of a class have beside their procedure; what is left null or zero they have
// not (no cursor of their own, no background brush).
struct WindowClassLook {
    UINT style = 0;
    HCURSOR cursor = nullptr;
    HICON icon = nullptr;
    HBRUSH background = nullptr;
};

// Registers className in this program with windowProc. False when the system refuses, as it does
// while a class of that name is registered already; the thread's last error tells why.
bool RegisterWindowClass(const wchar_t* className, WNDPROC windowProc,
                         const WindowClassLook& look = {}) noexcept;

// Registers className unless this program has it already. Another thread may register it in
// between; creating a window of the class tells whether it is there.
void RegisterWindowClassOnce(const wchar_t* className, WNDPROC windowProc,
                             const WindowClassLook& look = {}) noexcept;

}  // namespace HalvotraWindows
