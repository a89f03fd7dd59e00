#pragma once
#include <windows.h>

namespace HalvotraWindows {

// The main window's handle: written once by start-up before the runtime starts, read afterwards
// without a lock. Null when start-up could not obtain it. It lives here, below the host that
// writes it and the modules that read it, so that neither has to include the other.
extern HWND MainWindowHandle;

}  // namespace HalvotraWindows
