#pragma once
#include <windows.h>

namespace HalvotraWindows {

// The main window's handle: written once by start-up before the runtime starts, read afterwards
// without a lock. Null when start-up could not obtain it.
extern HWND MainWindowHandle;

}  // namespace HalvotraWindows
