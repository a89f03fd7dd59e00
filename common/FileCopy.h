#pragma once
#include <windows.h>

#include <string>

namespace HalvotraWindows {

// Copies a file, replacing the target when it exists. Uses CopyFile2 (no flags) where kernel32
// exports it and CopyFileExW without the fail-if-exists flag otherwise (Wine 8 lacks CopyFile2;
// calling its import would end the process). Returns S_OK or the failure's HRESULT.
HRESULT CopyFileReplacing(const std::wstring& from, const std::wstring& to) noexcept;

// CopyFile2's signature, declared here so that the import table never names it; the extended
// parameters are always null.
using CopyFile2Function = HRESULT(WINAPI*)(PCWSTR from, PCWSTR to, void* extendedParameters);

// Test seam: CopyFileReplacing calls this as the system's CopyFile2, whether or not kernel32
// exports one; nullptr restores the system's choice.
void SetCopyFile2ForTesting(CopyFile2Function copyFile2) noexcept;

}  // namespace HalvotraWindows
