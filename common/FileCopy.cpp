#include "common/FileCopy.h"

#include <atomic>

namespace HalvotraWindows {

namespace {

std::atomic<CopyFile2Function> g_copyFile2ForTesting{nullptr};

CopyFile2Function SystemCopyFile2() noexcept {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (!kernel32) return nullptr;
    return reinterpret_cast<CopyFile2Function>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "CopyFile2")));
}

}  // namespace

HRESULT CopyFileReplacing(const std::wstring& from, const std::wstring& to) noexcept {
    static const CopyFile2Function systemCopyFile2 = SystemCopyFile2();
    const CopyFile2Function forTesting = g_copyFile2ForTesting.load();
    const CopyFile2Function copyFile2 = forTesting ? forTesting : systemCopyFile2;
    if (copyFile2) return copyFile2(from.c_str(), to.c_str(), nullptr);
    if (CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, 0)) return S_OK;
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

void SetCopyFile2ForTesting(CopyFile2Function copyFile2) noexcept {
    g_copyFile2ForTesting.store(copyFile2);
}

}  // namespace HalvotraWindows
