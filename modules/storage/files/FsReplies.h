#pragma once
// How RNWinFS words some of what it hands back to JavaScript. For the module's own files and its
// tests.
#include <windows.h>

#include <string>

namespace HalvotraWindows {

// Milliseconds since 1970 (negative before) of the entry's last write, links followed; 0 when
// the time cannot be read.
double LastWriteTimeMs(const std::wstring& path);
// The system's message text for a Windows error code, trailing white space removed, in UTF-8;
// "unknown error" when the system has none.
std::string SystemErrorText(DWORD code);

}  // namespace HalvotraWindows
