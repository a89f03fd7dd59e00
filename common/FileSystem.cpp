#include "common/FileSystem.h"

#include "common/AppFolders.h"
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

namespace {

bool IsNotFound(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:   // 2
        case ERROR_PATH_NOT_FOUND:   // 3
        case ERROR_BAD_NETPATH:      // 53
        case ERROR_NETNAME_DELETED:  // 64
        case ERROR_INVALID_NAME:     // 123
        case ERROR_BAD_PATHNAME:     // 161
        case ERROR_DIRECTORY:        // 267
            return true;
        default:
            return false;
    }
}

bool IsRunningOnWine() {
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

std::optional<std::wstring> FinalPath(const std::wstring& path) {
    const UniqueFileHandle file(CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return std::nullopt;
    return FinalPathOf(file.Get());
}

// Wine shows a Unix symbolic link to a file as a plain file, and deleting any link there deletes
// its target instead. On Wine, an entry is a link when its resolved path is not its resolved
// parent joined with its own name.
bool IsLinkOnWine(const std::wstring& path, DWORD attributes) {
    if (!IsRunningOnWine()) return false;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
    DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return false;
    std::wstring full(needed, L'\0');
    needed = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    full.resize(needed);
    const std::wstring_view last = LastPathComponent(full);
    if (last.empty()) return false;
    const std::wstring name(last);
    // The parent of the entry itself, whatever separators follow its name.
    const std::wstring_view entryPath(full.data(),
                                      static_cast<size_t>(last.data() - full.data()) + last.size());
    const auto entry = FinalPath(full);
    const auto parent = FinalPath(std::wstring(ParentPath(entryPath)));
    if (!entry || !parent) return false;
    const std::wstring expected = JoinPath(*parent, name);
    return CompareStringOrdinal(entry->c_str(), static_cast<int>(entry->size()), expected.c_str(),
                                static_cast<int>(expected.size()), TRUE) != CSTR_EQUAL;
}

}  // namespace

DWORD RemoveEntry(const std::wstring& path) {
    // A path that names no file is an invalid name, which counts as not found.
    if (!NamesAFile(path)) return ERROR_SUCCESS;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return IsNotFound(error) ? ERROR_SUCCESS : error;
    }
    if (IsLinkOnWine(path, attributes)) return ERROR_NOT_SUPPORTED;
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str())
                                                                 : DeleteFileW(path.c_str());
    if (removed) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    if (IsNotFound(error)) return ERROR_SUCCESS;
    // A failed removal keeps the entry as it was.
    if (readOnly) SetFileAttributesW(path.c_str(), attributes);
    return error;
}

namespace {

constexpr int kFolderRemovalAttempts = 10;

DWORD RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry{};
    UniqueFindHandle find(FindFirstFileExW(ChildPath(folder, L"*").c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
        const DWORD error = GetLastError();
        if (!IsNotFound(error)) return error;
    } else {
        DWORD error = ERROR_SUCCESS;
        do {
            const std::wstring_view name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = ChildPath(folder, name);
            const bool realFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                                    !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
            error = realFolder ? RemovePath(child) : RemoveEntry(child);
            if (error != ERROR_SUCCESS) break;
        } while (FindNextFileW(find.Get(), &entry));
        if (error == ERROR_SUCCESS && GetLastError() != ERROR_NO_MORE_FILES) error = GetLastError();
        find.Reset();
        if (error != ERROR_SUCCESS) return error;
    }
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < kFolderRemovalAttempts; ++attempt) {
        // Another program (an indexer, a virus scanner) may still hold a handle in the folder.
        if (attempt > 0) Sleep(10);
        error = RemoveEntry(folder);
        if (error != ERROR_DIR_NOT_EMPTY && error != ERROR_ACCESS_DENIED) break;
    }
    return error;
}

}  // namespace

DWORD RemovePath(const std::wstring& path) {
    const DWORD error = RemoveEntry(path);
    if (error != ERROR_DIR_NOT_EMPTY) return error;
    // A link to a folder is removed itself or not at all: never descend through it.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return error;
    }
    return RemoveTree(path);
}

std::wstring ChildPath(const std::wstring& folder, std::wstring_view name) {
    if (folder.size() == 2 && folder[1] == L':') return folder + std::wstring(name);
    return JoinPath(folder, name);
}

std::optional<std::wstring> FinalPathOf(HANDLE file) {
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length >= path.size()) {
        path.resize(length + 1);
        length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
    }
    if (length == 0 || length >= path.size()) return std::nullopt;
    path.resize(length);
    return path;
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
