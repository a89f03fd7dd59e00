#pragma once
#include <windows.h>

#include <string>

namespace HalvotraWindows {

// Copies a file, replacing the target when it exists. Uses CopyFile2 (no flags) where kernel32
// exports it and CopyFileExW without the fail-if-exists flag otherwise (Wine 8 lacks CopyFile2;
// calling its import would end the process). Returns S_OK or the failure's HRESULT.
HRESULT CopyFileReplacing(const std::wstring& from, const std::wstring& to) noexcept;

}  // namespace HalvotraWindows
