#pragma once
// The names in a folder, for tests that check what an operation left behind.
#include <windows.h>

#include <set>
#include <string>

#include "common/Handles.h"

namespace HalvotraWindows::Testing {

// Every entry but "." and "..": a folder left behind shows as well as a file.
inline std::set<std::wstring> EntryNames(const std::wstring& folder, bool filesOnly = false) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry;
    const UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (!find) return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        if (filesOnly && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        names.insert(name);
    } while (FindNextFileW(find.Get(), &entry));
    return names;
}

// The files alone, for folders where other code keeps subfolders of its own.
inline std::set<std::wstring> FileNames(const std::wstring& folder) {
    return EntryNames(folder, true);
}

}  // namespace HalvotraWindows::Testing
