#include "common/MessageWindow.h"

#include "common/WindowClass.h"

namespace HalvotraWindows {

HWND CreateMessageOnlyWindow(const wchar_t* className, WNDPROC windowProc) noexcept {
    RegisterWindowClassOnce(className, windowProc);
    return CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

}  // namespace HalvotraWindows
