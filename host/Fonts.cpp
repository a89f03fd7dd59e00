/*
 * Installs fonts for the current user without administrator rights. Each TrueType file of a folder
 * is copied under %LOCALAPPDATA%, named in the user's fonts registry key and added to the system
 * font table for this session. When LOCALAPPDATA cannot be read, a font is only added from its
 * source path, with no copy or registry value. InstallFontsFromFolder counts the fonts the table
 * took and broadcasts WM_FONTCHANGE when there are any. InstallAssetFonts points it at the
 * executable's Assets\Fonts folder. Each entry point traces and swallows exceptions.
 */
#include "host/Fonts.h"

#include <windows.h>

#include <cstdlib>

#include "common/ExecutableFolder.h"
#include "common/Handles.h"
#include "common/Trace.h"
#include "host/FontValueName.h"

namespace HalvotraWindows {

namespace {

constexpr wchar_t kUserFontsKey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

// The C runtime's copy of an environment variable; false when it is not set or cannot be read.
// _wdupenv_s where the C runtime exports it (Windows' msvcrt.dll does, Wine's does not),
// _wgetenv_s otherwise: both read the same environment.
bool ReadEnvironment(const wchar_t* name, std::wstring& value) {
    using DupEnv = errno_t(__cdecl*)(wchar_t**, size_t*, const wchar_t*);
    // Resolved on the first call only and reused. A null pointer, when the export is not found,
    // selects the _wgetenv_s path below.
    static const auto dupenv = reinterpret_cast<DupEnv>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"msvcrt.dll"), "_wdupenv_s")));
    if (dupenv) {
        wchar_t* buffer = nullptr;
        size_t length = 0;
        // The runtime's buffer is released with free on every exit, including when the assignment
        // throws.
        if (dupenv(&buffer, &length, name) != 0 || buffer == nullptr) {
            free(buffer);
            return false;
        }
        try {
            value = buffer;
        } catch (...) {
            free(buffer);
            throw;
        }
        free(buffer);
        return true;
    }
    // The size query reports ERANGE on some runtimes, with the size all the same.
    size_t needed = 0;
    _wgetenv_s(&needed, nullptr, 0, name);
    // needed counts the terminating NUL, so 0 means the variable is not set; a value "C:\x" gives
    // 5.
    if (needed == 0) return false;
    std::wstring buffer(needed, L'\0');
    if (_wgetenv_s(&needed, buffer.data(), buffer.size(), name) != 0) return false;
    // Drops the counted NUL: a needed of 5 leaves 4 characters.
    buffer.resize(needed > 0 ? needed - 1 : 0);
    value = std::move(buffer);
    return true;
}

}  // namespace

bool InstallFontForCurrentUser(const std::wstring& sourcePath,
                               const std::wstring& fileName) noexcept {
    try {
        std::wstring localAppData;
        // Without LOCALAPPDATA the font is added from where it lies, for this session only.
        if (!ReadEnvironment(L"LOCALAPPDATA", localAppData)) {
            return AddFontResourceExW(sourcePath.c_str(), 0, nullptr) > 0;
        }
        const std::wstring fontFolder = localAppData + L"\\Microsoft\\Windows\\Fonts";

        // The result is ignored: a folder that already exists is no obstacle to the copy.
        CreateDirectoryW(fontFolder.c_str(), nullptr);
        const std::wstring installed = fontFolder + L"\\" + fileName;
        // A copy that fails (the font in use, say) still leaves an earlier copy to register.
        CopyFileW(sourcePath.c_str(), installed.c_str(), FALSE);

        const std::wstring valueName = FontRegistryValueName(fileName);
        UniqueRegKey key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kUserFontsKey, 0, KEY_SET_VALUE, key.Put()) ==
            ERROR_SUCCESS) {
            // The value holds the copied file's full path. Its size in bytes includes the
            // terminating NUL, so a 40-character path gives 82 bytes.
            RegSetValueExW(key.Get(), valueName.c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(installed.c_str()),
                           static_cast<DWORD>((installed.size() + 1) * sizeof(wchar_t)));
        }
        // Adds the copied file rather than the source, so the font table refers to the file the
        // registry names. Success means at least one font was added.
        return AddFontResourceExW(installed.c_str(), 0, nullptr) > 0;
    } catch (...) {
        TraceCurrentException("font installation");
        return false;
    }
}

int InstallFontsFromFolder(const std::wstring& sourceFolder) noexcept {
    int added = 0;
    try {
        WIN32_FIND_DATAW entry{};
        UniqueFindHandle search(FindFirstFileW((sourceFolder + L"\\*.ttf").c_str(), &entry));
        if (!search) return 0;
        try {
            do {
                // The pattern can also match folders, which are skipped.
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
                if (InstallFontForCurrentUser(sourceFolder + L"\\" + entry.cFileName,
                                              entry.cFileName))
                    ++added;
            } while (FindNextFileW(search.Get(), &entry));
        } catch (...) {
            TraceCurrentException("font installation");
            return added;  // ends the installation without the broadcast
        }
        search.Reset();
        if (added > 0) {
            // Each top-level window gets up to 1000 ms, and hung windows are not waited on.
            SendMessageTimeoutW(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG, 1000,
                                nullptr);
        }
    } catch (...) {
        TraceCurrentException("font installation");
    }
    return added;
}

void InstallAssetFonts() noexcept {
    try {
        // An empty folder means the executable's location is unknown, so no font is tried.
        const std::wstring folder = ExecutableFolder();
        if (folder.empty()) return;
        InstallFontsFromFolder(folder + L"\\Assets\\Fonts");
    } catch (...) {
        TraceCurrentException("InstallAssetFonts");
    }
}

}  // namespace HalvotraWindows
