#pragma once
// Work posted to a particular thread goes through a message-only window rather than a thread
// message: modal loops (dialogs, drag and drop) drop thread messages but dispatch window messages.
#include <windows.h>

namespace HalvotraWindows {

// Creates a message-only window of the given class on the calling thread, registering the class
// on first use. Null when the window cannot be made.
HWND CreateMessageOnlyWindow(const wchar_t* className, WNDPROC windowProc) noexcept;

}  // namespace HalvotraWindows
