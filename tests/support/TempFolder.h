#pragma once
// A fresh folder per test under the temporary folder, removed with everything in it afterwards.
// Tests run in parallel in one Wine prefix, so every test works only inside its own folder.
#include <windows.h>

#include <atomic>
#include <string>

#include "common/FileSystem.h"

namespace HalvotraWindows::Testing {

class TempFolder {
public:
    TempFolder() {
        static std::atomic<unsigned> counter{0};
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, temp);
        m_path = std::wstring(temp) + L"halvotra-fs-" + std::to_wstring(GetCurrentProcessId()) +
                 L"-" + std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter);
        CreateFolderChain(m_path);
    }
    // Through the "\\?\" form, so that names ending in '.' or ' ' go too.
    ~TempFolder() { RemovePath(LongPathForm(m_path)); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& Path() const { return m_path; }
    std::wstring operator/(const std::wstring& name) const { return m_path + L"\\" + name; }

private:
    std::wstring m_path;
};

// Makes a folder the process's current folder for the guard's lifetime, so that relative paths
// land there.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::wstring& folder) {
        wchar_t previous[MAX_PATH + 1] = {};
        GetCurrentDirectoryW(MAX_PATH + 1, previous);
        m_previous = previous;
        m_entered = SetCurrentDirectoryW(folder.c_str()) != FALSE;
    }
    ~CurrentFolder() { SetCurrentDirectoryW(m_previous.c_str()); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

    bool Entered() const { return m_entered; }

private:
    std::wstring m_previous;
    bool m_entered = false;
};

}  // namespace HalvotraWindows::Testing
