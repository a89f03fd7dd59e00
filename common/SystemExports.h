#pragma once
// Functions that current Windows exports and older systems or Wine 8 lack. Naming one in the
// import table would stop the program from loading where it is missing, so it is looked up.
#include <windows.h>

namespace HalvotraWindows {

// The kernel32 export of that name as a Function pointer; null where the system lacks it.
template <typename Function>
Function Kernel32Export(const char* name) noexcept {
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (!kernel32) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel32, name)));
}

}  // namespace HalvotraWindows
