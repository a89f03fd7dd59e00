#pragma once
// Window classes of this program that the first window of each class registers.
#include <windows.h>

namespace HalvotraWindows {

// Registers className with windowProc unless this program has it already. Another thread may
// register it in between; creating a window of the class tells whether it is there.
void RegisterWindowClassOnce(const wchar_t* className, WNDPROC windowProc) noexcept;

}  // namespace HalvotraWindows
