#include "common/FileCopy.h"

namespace HalvotraWindows {

namespace {

// CopyFile2's signature, declared here so that the import table never names it.
using CopyFile2Function = HRESULT(WINAPI*)(PCWSTR, PCWSTR, void*);

CopyFile2Function LookUpCopyFile2() noexcept {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (!kernel32) return nullptr;
    return reinterpret_cast<CopyFile2Function>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "CopyFile2")));
}

}  // namespace

HRESULT CopyFileReplacing(const std::wstring& from, const std::wstring& to) noexcept {
    static const CopyFile2Function copyFile2 = LookUpCopyFile2();
    if (copyFile2) return copyFile2(from.c_str(), to.c_str(), nullptr);
    if (CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, 0)) return S_OK;
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

}  // namespace HalvotraWindows
