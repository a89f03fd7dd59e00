#pragma once
// One instance per logon: the first start owns the named mutex "HalvotraWindowsSingleton"; a later
// start brings the running instance's window forward instead.
#include <windows.h>

namespace HalvotraWindows {

inline constexpr wchar_t kSingleInstanceMutexName[] = L"HalvotraWindowsSingleton";
inline constexpr wchar_t kMainWindowTitle[] = L"Halvotra";

// Creates the named mutex and keeps its handle for the life of the process. True when another
// instance already holds it (the mutex existed); a failed creation counts as the first instance.
bool AnotherInstanceIsRunning();

// Looks once for the running instance's window (its title first, then the image path of visible
// windows of other processes); restores it when minimised and brings it to the foreground. Does
// nothing when no window is found.
void ActivateRunningInstance();

// EnumWindows callback: stores in *reinterpret_cast<HWND*>(lParam) the first visible window of
// another process whose image path contains "\HalvotraWindows.exe" (any case) and stops there.
BOOL CALLBACK FindRunningInstanceProc(HWND hwnd, LPARAM lParam);

}  // namespace HalvotraWindows
