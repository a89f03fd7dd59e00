#pragma once
// Files and folders whose names end in '.' or ' ', as another program or a network share leaves
// them: only the "\\?\" form makes or reaches them, since a plain path loses those characters.
// The TempFolder that holds them removes them with everything else.
#include <windows.h>

#include <string>
#include <string_view>

#include "testkit/FileBytes.h"

namespace HalvotraWindows::Testing {

class TrimmedNames {
public:
    // folder: a full path.
    explicit TrimmedNames(std::wstring_view folder) : m_folder(L"\\\\?\\" + std::wstring(folder)) {}

    bool File(const std::wstring& relative, std::string_view bytes) {
        return WriteFileBytes(LongPath(relative), bytes);
    }
    bool Folder(const std::wstring& relative) {
        return CreateDirectoryW(LongPath(relative).c_str(), nullptr) != FALSE;
    }
    // Where the entry is, in the "\\?\" form; relative uses '\'.
    std::wstring LongPath(const std::wstring& relative) const {
        return m_folder + L"\\" + relative;
    }

private:
    std::wstring m_folder;
};

}  // namespace HalvotraWindows::Testing
