#include "common/FileSystem.h"

#include "common/Handles.h"
#include "common/PathText.h"

namespace HalvotraWindows {

std::optional<EntryStatus> QueryEntry(const std::wstring& path) {
    if (path.empty() || !NamesAFile(path)) return std::nullopt;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    EntryStatus status;
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        status.attributes = data.dwFileAttributes;
        status.size = JoinHalves(data.nFileSizeHigh, data.nFileSizeLow);
        status.lastWrite = data.ftLastWriteTime;
        return status;
    }
    // A link: what counts is its target.
    const UniqueFileHandle file(CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.Get(), &info)) return std::nullopt;
    status.attributes = info.dwFileAttributes;
    status.size = JoinHalves(info.nFileSizeHigh, info.nFileSizeLow);
    status.lastWrite = info.ftLastWriteTime;
    return status;
}

std::optional<uint64_t> FileSize(HANDLE file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) return std::nullopt;
    return static_cast<uint64_t>(size.QuadPart);
}

DWORD CreateFolderChain(const std::wstring& path) {
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    size_t position = PathRootLength(path);
    std::wstring prefix = path.substr(0, position);
    // A bare drive ("X:") is followed by its first component directly: "X:sub" lies in the
    // drive's current folder, "X:\sub" in its root.
    const bool driveRelative = prefix.size() == 2 && prefix[1] == L':';
    DWORD result = ERROR_PATH_NOT_FOUND;
    while (position < path.size()) {
        size_t end = position;
        while (end < path.size() && !IsPathSeparator(path[end])) ++end;
        const bool joinsDirectly = prefix.empty() || IsPathSeparator(prefix.back()) ||
                                   (driveRelative && prefix.size() == 2);
        if (!joinsDirectly) prefix.push_back(L'\\');
        prefix.append(path, position, end - position);
        position = end;
        while (position < path.size() && IsPathSeparator(path[position])) ++position;

        if (!NamesAFile(prefix)) return ERROR_INVALID_NAME;
        if (CreateDirectoryW(prefix.c_str(), nullptr)) {
            result = ERROR_SUCCESS;
            continue;
        }
        const DWORD error = GetLastError();
        // An existing folder (a link to one included) counts as created, whatever the error said.
        const auto status = QueryEntry(prefix);
        if (status && status->IsFolder()) {
            result = ERROR_SUCCESS;
        } else {
            return status ? static_cast<DWORD>(ERROR_ALREADY_EXISTS) : error;
        }
    }
    return result;
}

void CreateParentFolder(const std::wstring& path) {
    CreateFolderChain(std::wstring(ParentPath(path)));
}

std::wstring LongPathForm(const std::wstring& path) {
    if (path.empty() || path.find(L'\0') != std::wstring::npos) return path;
    std::wstring full = ExtendedLengthPath(path);
    if (!full.empty()) return full;
    // Only the root of a path that is not full is resolved ("" to the current folder, "X:" to the
    // drive's current folder, "\" to the current drive's root): resolving a named component would
    // trim its trailing dots and spaces.
    const size_t rootLength = PathRootLength(path);
    const std::wstring root = rootLength == 0 ? std::wstring(L".") : path.substr(0, rootLength);
    const DWORD needed = GetFullPathNameW(root.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring resolved(needed, L'\0');
    const DWORD length = GetFullPathNameW(root.c_str(), needed, resolved.data(), nullptr);
    if (length == 0 || length >= needed) return path;
    resolved.resize(length);
    full = ExtendedLengthPath(resolved + L"\\" + path.substr(rootLength));
    return full.empty() ? path : full;
}

}  // namespace HalvotraWindows
