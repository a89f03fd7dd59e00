#include "common/AppFolders.h"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "common/FileSystem.h"
#include "common/Handles.h"
#include "common/PathText.h"
#include "common/SystemExports.h"
#include "common/Trace.h"

namespace HalvotraWindows {

namespace {

constexpr wchar_t kAppFolderName[] = L"HalvotraWindows";
std::atomic<bool> g_knownFolderFails{false};
std::atomic<GetTempPath2Function> g_getTempPath2ForTesting{nullptr};

struct LocalAppDataForTesting {
    std::mutex mutex;
    std::wstring folder;
};
LocalAppDataForTesting& TestLocalAppData() {
    static LocalAppDataForTesting* const state = new LocalAppDataForTesting();
    return *state;
}

// GetTempPath2W where the system offers it (Wine 8 does not), GetTempPathW otherwise.
std::wstring TempDirectory() {
    static const auto systemGetTempPath2 = Kernel32Export<GetTempPath2Function>("GetTempPath2W");
    const GetTempPath2Function forTesting = g_getTempPath2ForTesting.load();
    const GetTempPath2Function getTempPath2 = forTesting ? forTesting : systemGetTempPath2;
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length =
        getTempPath2 ? getTempPath2(MAX_PATH + 1, buffer) : GetTempPathW(MAX_PATH + 1, buffer);
    std::error_code error;
    if (length == 0 || length > MAX_PATH) {
        error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
        throw std::filesystem::filesystem_error("temp_directory_path", error);
    }
    std::filesystem::path path(std::wstring(buffer, length));
    if (!std::filesystem::is_directory(path, error)) {
        if (!error) error = std::make_error_code(std::errc::not_a_directory);
        throw std::filesystem::filesystem_error("temp_directory_path", path, error);
    }
    return path.wstring();
}

std::wstring Join(std::wstring base, std::initializer_list<std::wstring_view> components) {
    for (auto component : components) base = JoinPath(base, component);
    return base;
}

}  // namespace

std::wstring JoinPath(std::wstring_view left, std::wstring_view right) {
    std::wstring result(left);
    if (!result.empty() && !IsPathSeparator(result.back())) result.push_back(L'\\');
    result.append(right);
    return result;
}

std::optional<std::wstring> AppDataFolder() {
    if (g_knownFolderFails) return std::nullopt;
    {
        auto& forTesting = TestLocalAppData();
        std::lock_guard lock(forTesting.mutex);
        if (!forTesting.folder.empty()) return JoinPath(forTesting.folder, kAppFolderName);
    }
    UniqueCoTaskMemText known;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, known.Put())) || !known)
        return std::nullopt;
    return JoinPath(known.Get(), kAppFolderName);
}

std::wstring AppTempFolder() {
    return JoinPath(TempDirectory(), kAppFolderName);
}

std::wstring ResolveAppFolder(std::initializer_list<std::wstring_view> dataSubpath,
                              std::initializer_list<std::wstring_view> tempSubpath) {
    const auto data = AppDataFolder();
    std::wstring folder = data ? Join(*data, dataSubpath) : Join(AppTempFolder(), tempSubpath);
    // Whoever uses the folder meets the failure when it opens a file there.
    if (const DWORD error = CreateFolderChain(folder); error != ERROR_SUCCESS)
        TraceCode("ResolveAppFolder", error);
    return folder;
}

void SetKnownFolderLookupFailsForTesting(bool fails) {
    g_knownFolderFails = fails;
}

void SetLocalAppDataForTesting(std::wstring folder) {
    auto& forTesting = TestLocalAppData();
    std::lock_guard lock(forTesting.mutex);
    forTesting.folder = std::move(folder);
}

void SetGetTempPath2ForTesting(GetTempPath2Function getTempPath2) noexcept {
    g_getTempPath2ForTesting.store(getTempPath2);
}

}  // namespace HalvotraWindows
