#include "modules/storage/FileSystemModule.h"

#include <cwctype>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/AppFolders.h"
#include "common/FileCopy.h"
#include "common/Text.h"
#include "modules/storage/HttpTransfers.h"
#include "modules/storage/PathRules.h"

namespace HalvotraWindows {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueArray;
using Microsoft::ReactNative::JSValueObject;

namespace {

// 2^64 - 1 as a Double: what JavaScript sees for a size that cannot be read.
constexpr double kUnreadableSize = static_cast<double>(std::numeric_limits<uint64_t>::max());
constexpr int kFolderRemovalAttempts = 10;

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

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

uint64_t Combine(DWORD high, DWORD low) {
    return (static_cast<uint64_t>(high) << 32) | low;
}

double FileTimeToMs(const FILETIME& time) {
    constexpr int64_t kTicksFrom1601To1970 = 116444736000000000LL;
    const __int128 ticks = Combine(time.dwHighDateTime, time.dwLowDateTime);
    return static_cast<double>(static_cast<int64_t>((ticks - kTicksFrom1601To1970) / 10000));
}

// What one status query learns about an entry, links followed.
struct EntryStatus {
    DWORD attributes = 0;
    uint64_t size = 0;
    FILETIME lastWrite{};
    bool IsFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

std::optional<EntryStatus> QueryFollowed(const std::wstring& path) {
    if (path.empty()) return std::nullopt;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    EntryStatus status;
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        status.attributes = data.dwFileAttributes;
        status.size = Combine(data.nFileSizeHigh, data.nFileSizeLow);
        status.lastWrite = data.ftLastWriteTime;
        return status;
    }
    // A link: what counts is its target.
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    if (!ok) return std::nullopt;
    status.attributes = info.dwFileAttributes;
    status.size = Combine(info.nFileSizeHigh, info.nFileSizeLow);
    status.lastWrite = info.ftLastWriteTime;
    return status;
}

// Length of a path's root: "X:" with its separators, a leading separator, or "\\server\share"
// with its separators.
size_t RootLength(const std::wstring& path) {
    size_t i = 0;
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        i = 2;
        while (i < path.size() && !IsSeparator(path[i])) ++i;  // server
        while (i < path.size() && IsSeparator(path[i])) ++i;
        while (i < path.size() && !IsSeparator(path[i])) ++i;  // share
    } else if (path.size() >= 2 && path[1] == L':') {
        i = 2;
    }
    while (i < path.size() && IsSeparator(path[i])) ++i;
    return i;
}

bool IsRunningOnWine() {
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

std::optional<std::wstring> FinalPath(const std::wstring& path) {
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    std::wstring result(1024, L'\0');
    DWORD length =
        GetFinalPathNameByHandleW(handle, result.data(), static_cast<DWORD>(result.size()), 0);
    if (length >= result.size()) {
        result.resize(length + 1);
        length =
            GetFinalPathNameByHandleW(handle, result.data(), static_cast<DWORD>(result.size()), 0);
    }
    CloseHandle(handle);
    if (length == 0 || length >= result.size()) return std::nullopt;
    result.resize(length);
    return result;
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
    while (full.size() > RootLength(full) && IsSeparator(full.back())) full.pop_back();
    const size_t cut = full.find_last_of(L"\\/");
    if (cut == std::wstring::npos || cut + 1 >= full.size()) return false;
    const std::wstring name = full.substr(cut + 1);
    const auto entry = FinalPath(full);
    const auto parent = FinalPath(full.substr(0, std::max(cut, RootLength(full))));
    if (!entry || !parent) return false;
    const std::wstring expected = JoinPath(*parent, name);
    return CompareStringOrdinal(entry->c_str(), static_cast<int>(entry->size()), expected.c_str(),
                                static_cast<int>(expected.size()), TRUE) != CSTR_EQUAL;
}

// Removes one entry: a file, an empty folder or a link (never its target), read-only ones too.
DWORD RemoveEntry(const std::wstring& path) {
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

DWORD RemovePath(const std::wstring& path);

DWORD RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileExW(JoinPath(folder, L"*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (!IsNotFound(error)) return error;
    } else {
        DWORD error = ERROR_SUCCESS;
        do {
            const std::wstring_view name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = JoinPath(folder, name);
            const bool realFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                                    !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
            error = realFolder ? RemovePath(child) : RemoveEntry(child);
            if (error != ERROR_SUCCESS) break;
        } while (FindNextFileW(find, &entry));
        if (error == ERROR_SUCCESS && GetLastError() != ERROR_NO_MORE_FILES) error = GetLastError();
        FindClose(find);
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

// Removes an entry, and a real folder with everything in it.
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

const std::wstring& FsRootFolder() {
    static std::once_flag once;
    static std::wstring folder;
    std::call_once(once, [] {
        std::wstring root = AppDataFolder().value_or(std::wstring());
        if (root.empty()) root = AppTempFolder();  // throws when the temporary folder is missing
        CreateFolderChain(JoinPath(root, L"Documents"));
        CreateFolderChain(JoinPath(root, L"Downloads"));
        folder = std::move(root);
    });
    return folder;
}

const std::wstring& FsTempFolder() {
    static std::once_flag once;
    static std::wstring folder;
    std::call_once(once, [] {
        std::wstring temp = AppTempFolder();
        CreateFolderChain(temp);
        folder = std::move(temp);
    });
    return folder;
}

// Reads a folder path computed once; empty text while it cannot be computed (the next call tries
// again).
std::string FolderText(const std::wstring& (*folder)(), std::wstring_view subfolder) {
    try {
        const std::wstring& path = folder();
        return WidePathToUtf8(subfolder.empty() ? path : JoinPath(path, subfolder));
    } catch (...) {
        return std::string();
    }
}

JSValueObject MakeDirEntry(const std::wstring& folder, const WIN32_FIND_DATAW& found) {
    const std::wstring path = JoinPath(folder, found.cFileName);
    bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    double size =
        isFolder ? 0.0 : static_cast<double>(Combine(found.nFileSizeHigh, found.nFileSizeLow));
    double mtime = 0;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (const auto target = QueryFollowed(path)) {
            isFolder = target->IsFolder();
            size = isFolder ? 0.0 : static_cast<double>(target->size);
            mtime = FileTimeToMs(target->lastWrite);
        } else {
            isFolder = false;
            size = kUnreadableSize;
        }
    } else {
        mtime = LastWriteTimeMs(path);
    }
    JSValueObject entry;
    entry["name"] = WidePathToUtf8(found.cFileName);
    entry["path"] = WidePathToUtf8(path);
    entry["isFile"] = !isFolder;
    entry["isDirectory"] = isFolder;
    entry["size"] = size;
    entry["mtime"] = mtime;
    return entry;
}

}  // namespace

std::string WidePathToUtf8(std::wstring_view path) {
    return WideToUtf8(path);
}

double LastWriteTimeMs(const std::wstring& path) {
    const auto status = QueryFollowed(path);
    return status ? FileTimeToMs(status->lastWrite) : 0.0;
}

DWORD CreateFolderChain(const std::wstring& path) {
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    size_t position = RootLength(path);
    std::wstring prefix = path.substr(0, position);
    DWORD result = ERROR_PATH_NOT_FOUND;
    while (position < path.size()) {
        size_t end = position;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        if (!prefix.empty() && !IsSeparator(prefix.back())) prefix.push_back(L'\\');
        prefix.append(path, position, end - position);
        position = end;
        while (position < path.size() && IsSeparator(path[position])) ++position;

        if (CreateDirectoryW(prefix.c_str(), nullptr)) {
            result = ERROR_SUCCESS;
            continue;
        }
        const DWORD error = GetLastError();
        // An existing folder (a link to one included) counts as created, whatever the error said.
        const auto status = QueryFollowed(prefix);
        if (status && status->IsFolder()) {
            result = ERROR_SUCCESS;
        } else {
            return status ? static_cast<DWORD>(ERROR_ALREADY_EXISTS) : error;
        }
    }
    return result;
}

void CreateParentFolder(const std::wstring& path) {
    const size_t root = RootLength(path);
    size_t end = path.size();
    while (end > root && !IsSeparator(path[end - 1])) --end;
    while (end > root && IsSeparator(path[end - 1])) --end;
    CreateFolderChain(path.substr(0, end));
}

std::string SystemErrorText(DWORD code) {
    const DWORD languages[] = {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                               MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT),
                               MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)};
    for (const DWORD language : languages) {
        wchar_t* buffer = nullptr;
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        if (length == 0 || buffer == nullptr) continue;
        std::wstring text(buffer, length);
        LocalFree(buffer);
        while (!text.empty() &&
               (text.back() == L' ' || text.back() == L'\t' || text.back() == L'\r' ||
                text.back() == L'\n' || text.back() == L'\0')) {
            text.pop_back();
        }
        // A text of white space alone counts as one.
        return WideToUtf8(text);
    }
    return "unknown error";
}

void RNWinFS::RegisterMembers(Microsoft::ReactNative::ModuleRegistrar<RNWinFS>& r) {
    r.SyncMethod(L"getConstants", &RNWinFS::getConstants);
    r.Method(L"exists", &RNWinFS::exists);
    r.Method(L"mkdir", &RNWinFS::mkdir);
    r.Method(L"unlink", &RNWinFS::unlink);
    r.Method(L"copyFile", &RNWinFS::copyFile);
    r.Method(L"moveFile", &RNWinFS::moveFile);
    r.Method(L"stat", &RNWinFS::stat);
    r.Method(L"readDir", &RNWinFS::readDir);
    r.Method(L"readFile", &RNWinFS::readFile);
    r.Method(L"read", &RNWinFS::read);
    r.Method(L"writeFile", &RNWinFS::writeFile);
    r.Method(L"downloadFile", &RNWinFS::downloadFile);
    r.Method(L"uploadFile", &RNWinFS::uploadFile);
}

void RNWinFS::downloadFile(JSValue options, ReactPromise<JSValueObject> promise) {
    StartDownloadFile(options, promise);
}

void RNWinFS::uploadFile(JSValue options, ReactPromise<JSValueObject> promise) {
    StartUploadFile(options, promise);
}

JSValueObject RNWinFS::getConstants() {
    JSValueObject constants;
    constants["DocumentDirectoryPath"] = FolderText(&FsRootFolder, L"Documents");
    constants["DownloadDirectoryPath"] = FolderText(&FsRootFolder, L"Downloads");
    const std::string temp = FolderText(&FsTempFolder, L"");
    constants["CachesDirectoryPath"] = temp;
    constants["TemporaryDirectoryPath"] = temp;
    return constants;
}

void RNWinFS::exists(std::string path, ReactPromise<bool> promise) {
    try {
        promise.Resolve(QueryFollowed(NormalizeFsPath(path)).has_value());
    } catch (...) {
        promise.Resolve(false);
    }
}

void RNWinFS::mkdir(std::string path, ReactPromise<bool> promise) {
    try {
        const std::wstring folder = NormalizeFsPath(path);
        CreateFolderChain(folder);
        const auto status = QueryFollowed(folder);
        promise.Resolve(status && status->IsFolder());
    } catch (...) {
        promise.Resolve(false);
    }
}

void RNWinFS::unlink(std::string path, ReactPromise<bool> promise) {
    try {
        promise.Resolve(RemovePath(NormalizeFsPath(path)) == ERROR_SUCCESS);
    } catch (...) {
        promise.Resolve(false);
    }
}

void RNWinFS::copyFile(std::string from, std::string to, ReactPromise<bool> promise) {
    try {
        const std::wstring target = NormalizeFsPath(to);
        CreateParentFolder(target);
        const HRESULT result = CopyFileReplacing(NormalizeFsPath(from), target);
        if (FAILED(result)) return promise.Reject(SystemErrorText(HRESULT_CODE(result)));
        promise.Resolve(true);
    } catch (...) {
        promise.Reject(SystemErrorText(ERROR_NOT_ENOUGH_MEMORY));
    }
}

void RNWinFS::moveFile(std::string from, std::string to, ReactPromise<bool> promise) {
    try {
        const std::wstring target = NormalizeFsPath(to);
        CreateParentFolder(target);
        const std::wstring source = NormalizeFsPath(from);
        if (MoveFileExW(source.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
            return promise.Resolve(true);
        }
        const HRESULT copied = CopyFileReplacing(source, target);
        if (FAILED(copied)) return promise.Reject(SystemErrorText(HRESULT_CODE(copied)));
        const DWORD removed = RemoveEntry(source);
        if (removed != ERROR_SUCCESS) return promise.Reject(SystemErrorText(removed));
        promise.Resolve(true);
    } catch (...) {
        promise.Reject(SystemErrorText(ERROR_NOT_ENOUGH_MEMORY));
    }
}

void RNWinFS::stat(std::string path, ReactPromise<JSValueObject> promise) {
    try {
        const std::wstring normalized = NormalizeFsPath(path);
        const auto status = QueryFollowed(normalized);
        if (!status) return promise.Reject("ENOENT");
        const bool isFolder = status->IsFolder();
        JSValueObject result;
        result["path"] = WidePathToUtf8(normalized);
        result["size"] = isFolder ? 0.0 : static_cast<double>(status->size);
        result["isFile"] = !isFolder;
        result["isDirectory"] = isFolder;
        const double mtime = FileTimeToMs(status->lastWrite);
        result["mtime"] = mtime;
        result["ctime"] = mtime;
        promise.Resolve(result);
    } catch (...) {
        promise.Reject("ENOENT");
    }
}

void RNWinFS::readDir(std::string path, ReactPromise<JSValueArray> promise) {
    try {
        const std::wstring folder = NormalizeFsPath(path);
        JSValueArray entries;
        if (folder.empty()) return promise.Resolve(entries);
        WIN32_FIND_DATAW found{};
        HANDLE find = FindFirstFileExW(JoinPath(folder, L"*").c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (find == INVALID_HANDLE_VALUE) return promise.Resolve(entries);
        std::unique_ptr<void, decltype(&FindClose)> closer(find, &FindClose);
        do {
            const std::wstring_view name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            entries.push_back(JSValue(MakeDirEntry(folder, found)));
        } while (FindNextFileW(find, &found));
        if (GetLastError() != ERROR_NO_MORE_FILES) return promise.Reject("EREADDIR");
        promise.Resolve(entries);
    } catch (...) {
        promise.Reject("EREADDIR");
    }
}

HALVOTRA_MODULE_REGISTRATION(RNWinFS);

}  // namespace HalvotraWindows
