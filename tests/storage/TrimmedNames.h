#pragma once
// Files and folders whose names end in '.' or ' ', as another program or a network share leaves
// them: only the "\\?\" form makes or reaches them, since a plain path loses those characters.
// The guard removes what it made, through that form, when it goes; declare it after the
// TempFolder that holds them, whose plain-path clean-up cannot reach them.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "testkit/FileBytes.h"

namespace HalvotraWindows::Testing {

class TrimmedNames {
public:
    // folder: a full path.
    explicit TrimmedNames(std::wstring_view folder) : m_folder(L"\\\\?\\" + std::wstring(folder)) {}
    ~TrimmedNames() {
        for (auto made = m_made.rbegin(); made != m_made.rend(); ++made) {
            const std::wstring path = LongPath(made->name);
            if (made->folder) {
                RemoveDirectoryW(path.c_str());
            } else {
                DeleteFileW(path.c_str());
            }
        }
    }
    TrimmedNames(const TrimmedNames&) = delete;
    TrimmedNames& operator=(const TrimmedNames&) = delete;

    bool File(const std::wstring& relative, std::string_view bytes) {
        m_made.push_back({relative, false});
        return WriteFileBytes(LongPath(relative), bytes);
    }
    bool Folder(const std::wstring& relative) {
        m_made.push_back({relative, true});
        return CreateDirectoryW(LongPath(relative).c_str(), nullptr) != FALSE;
    }
    // Where the entry is, in the "\\?\" form; relative uses '\'.
    std::wstring LongPath(const std::wstring& relative) const {
        return m_folder + L"\\" + relative;
    }

private:
    struct Made {
        std::wstring name;
        bool folder;
    };
    std::wstring m_folder;
    std::vector<Made> m_made;
};

}  // namespace HalvotraWindows::Testing
