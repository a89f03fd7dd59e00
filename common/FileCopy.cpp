#include "common/FileCopy.h"

#include <atomic>

#include "common/SystemExports.h"

namespace HalvotraWindows {

namespace {

std::atomic<CopyFile2Function> g_copyFile2ForTesting{nullptr};

}  // namespace

HRESULT CopyFileReplacing(const std::wstring& from, const std::wstring& to) noexcept {
    static const auto systemCopyFile2 = Kernel32Export<CopyFile2Function>("CopyFile2");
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
