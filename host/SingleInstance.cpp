/*
 * Detects a second start through a named mutex. The first instance's window is then found, by
 * title first and otherwise by scanning visible windows of other processes for the executable's
 * image name, and is restored and brought forward.
 */
#include "host/SingleInstance.h"

#include <shlwapi.h>

#include "common/Handles.h"

namespace HalvotraWindows {

bool AnotherInstanceIsRunning() {
    // Never closed: the system releases it when the process ends.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kSingleInstanceMutexName);
    // GetLastError must be read straight after CreateMutexW: ERROR_ALREADY_EXISTS comes with a
    // valid handle to the existing mutex.
    return mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
}

BOOL CALLBACK FindRunningInstanceProc(HWND hwnd, LPARAM lParam) {
    DWORD processId = 0;
    GetWindowThreadProcessId(hwnd, &processId);
    // Windows of this process are skipped, so the scan never picks this instance's own window;
    // hidden windows are skipped too.
    if (processId == 0 || processId == GetCurrentProcessId() || !IsWindowVisible(hwnd)) return TRUE;
    const UniqueKernelHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) return TRUE;
    wchar_t image[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    const bool match = QueryFullProcessImageNameW(process.Get(), 0, image, &length) &&
                       StrStrIW(image, L"\\HalvotraWindows.exe") != nullptr;
    if (!match) return TRUE;
    *reinterpret_cast<HWND*>(lParam) = hwnd;
    // Returning FALSE stops EnumWindows at the first match.
    return FALSE;
}

void ActivateRunningInstance() {
    HWND window = FindWindowW(nullptr, kMainWindowTitle);
    if (!window) EnumWindows(FindRunningInstanceProc, reinterpret_cast<LPARAM>(&window));
    if (!window) return;
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

}  // namespace HalvotraWindows
