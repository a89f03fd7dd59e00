#pragma once
// A whole file's bytes, read or written in one call by tests and benchmarks.
#include <windows.h>

#include <string>
#include <string_view>

#include "common/Handles.h"

namespace HalvotraWindows::Testing {

// The file's bytes; empty when it cannot be opened. Shares writing and deletion too, so that
// polling never stands in the way of a writer's replace.
inline std::string ReadFileBytes(const std::wstring& path) {
    const UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return {};
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    return bytes;
}

// Replaces the file's contents with bytes, creating it when it is missing.
inline bool WriteFileBytes(const std::wstring& path, std::string_view bytes) {
    const UniqueFileHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) return false;
    DWORD written = 0;
    return WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) &&
           written == bytes.size();
}

}  // namespace HalvotraWindows::Testing
