/*
 * Implements RNWinFS's file-system calls other than reading and writing contents: folder
 * constants, existence and stat queries, folder creation, removal, copy, move and folder listing.
 * Downloads and uploads are passed on to StartDownloadFile and StartUploadFile. Every path
 * argument goes through NormalizeFsPath first; failures resolve false or reject with a fixed code
 * or a system message text. Removal is layered: RemoveEntry removes one entry, RemovePath falls
 * back to RemoveTree only for a real folder that is not empty, and RemoveTree calls RemovePath for
 * subfolders, so the recursion never follows links. On Wine, links are refused with
 * ERROR_NOT_SUPPORTED rather than removed.
 */
#include "modules/storage/FileSystemModule.h"

#include <cwctype>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/AppFolders.h"
#include "common/FileCopy.h"
#include "common/FileSystem.h"
#include "common/Handles.h"
#include "common/PathText.h"
#include "common/SystemMessage.h"
#include "common/Text.h"
#include "modules/storage/FsReplies.h"
#include "modules/storage/HttpTransfers.h"
#include "modules/storage/PathRules.h"

namespace HalvotraWindows {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueArray;
using Microsoft::ReactNative::JSValueObject;

namespace {

// 2^64 - 1 as a Double: what JavaScript sees for a size that cannot be read.
constexpr double kUnreadableSize = static_cast<double>(std::numeric_limits<uint64_t>::max());
// With the 10 ms pause before each retry, a folder removal waits at most about 90 ms in all.
constexpr int kFolderRemovalAttempts = 10;

// Removal treats each of these codes as "already gone" and reports success.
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

double FileTimeToMs(const FILETIME& time) {
    // FILETIME counts 100-nanosecond ticks from its own epoch. Subtracting the ticks up to the
    // Unix epoch and dividing by 10000 gives milliseconds: a value of this constant plus 10000
    // gives 1 ms. The 128-bit type keeps the subtraction from overflowing.
    constexpr int64_t kTicksFrom1601To1970 = 116444736000000000LL;
    const __int128 ticks = JoinHalves(time.dwHighDateTime, time.dwLowDateTime);
    return static_cast<double>(static_cast<int64_t>((ticks - kTicksFrom1601To1970) / 10000));
}

// A listed folder's path joined with an entry's name. A bare drive ("X:", its current folder)
// takes the name directly: "X:\name" would be in the drive's root.
std::wstring ChildPath(const std::wstring& folder, std::wstring_view name) {
    // For example "D:" and "a.txt" give "D:a.txt", while "D:\data" goes through JoinPath.
    if (folder.size() == 2 && folder[1] == L':') return folder + std::wstring(name);
    return JoinPath(folder, name);
}

bool IsRunningOnWine() {
    // Computed once per process by the static initializer, from whether ntdll exports this
    // function.
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

std::optional<std::wstring> FinalPath(const std::wstring& path) {
    // FILE_FLAG_BACKUP_SEMANTICS lets folders be opened too. Read-attributes access with full
    // sharing avoids conflicts with handles others hold.
    const UniqueFileHandle file(CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return std::nullopt;
    std::wstring result(1024, L'\0');
    DWORD length =
        GetFinalPathNameByHandleW(file.Get(), result.data(), static_cast<DWORD>(result.size()), 0);
    // When the buffer is too small, the call returns the size it needs, terminator included, and
    // one retry is made with a buffer that large.
    if (length >= result.size()) {
        result.resize(length + 1);
        length = GetFinalPathNameByHandleW(file.Get(), result.data(),
                                           static_cast<DWORD>(result.size()), 0);
    }
    // Zero is a failure. A result still too large, because the path changed between the two calls,
    // also gives nullopt.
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
    // Asked with no buffer, GetFullPathNameW returns the size including the terminator; the second
    // call returns the length without it, so the resize drops the trailing null.
    DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return false;
    std::wstring full(needed, L'\0');
    needed = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    full.resize(needed);
    const std::wstring_view last = LastPathComponent(full);
    // A path with no last component, such as a drive root, is not treated as a link.
    if (last.empty()) return false;
    const std::wstring name(last);
    // The parent of the entry itself, whatever separators follow its name.
    const std::wstring_view entryPath(full.data(),
                                      static_cast<size_t>(last.data() - full.data()) + last.size());
    const auto entry = FinalPath(full);
    const auto parent = FinalPath(std::wstring(ParentPath(entryPath)));
    if (!entry || !parent) return false;
    const std::wstring expected = JoinPath(*parent, name);
    // Case-insensitive. For example, "C:\data\link" resolving to "C:\other\file" differs from the
    // resolved "C:\data" joined with "link", so the entry counts as a link.
    return CompareStringOrdinal(entry->c_str(), static_cast<int>(entry->size()), expected.c_str(),
                                static_cast<int>(expected.size()), TRUE) != CSTR_EQUAL;
}

// Removes one entry: a file, an empty folder or a link (never its target), read-only ones too.
DWORD RemoveEntry(const std::wstring& path) {
    // A path that names no file is an invalid name, which counts as not found.
    if (!NamesAFile(path)) return ERROR_SUCCESS;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A path that is already gone counts as removed; any other query error is returned as is.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return IsNotFound(error) ? ERROR_SUCCESS : error;
    }
    if (IsLinkOnWine(path, attributes)) return ERROR_NOT_SUPPORTED;
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    // The read-only attribute is cleared first, because the system refuses to delete read-only
    // entries.
    if (readOnly) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    // A folder link carries the directory attribute, and RemoveDirectoryW removes the link itself,
    // not what it points to.
    const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str())
                                                                 : DeleteFileW(path.c_str());
    if (removed) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    // An entry that vanished before the removal also counts as success.
    if (IsNotFound(error)) return ERROR_SUCCESS;
    // A failed removal keeps the entry as it was.
    if (readOnly) SetFileAttributesW(path.c_str(), attributes);
    return error;
}

// Declared ahead because RemoveTree and RemovePath call each other.
DWORD RemovePath(const std::wstring& path);

DWORD RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry{};
    // Lists every entry with "*"; FindExInfoBasic skips short names.
    UniqueFindHandle find(FindFirstFileExW(ChildPath(folder, L"*").c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH));
    // A folder that cannot be listed because it is gone still goes on to the removal attempt
    // below; any other listing error is returned.
    if (!find) {
        const DWORD error = GetLastError();
        if (!IsNotFound(error)) return error;
    } else {
        DWORD error = ERROR_SUCCESS;
        do {
            const std::wstring_view name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = ChildPath(folder, name);
            // Folders that are reparse points, such as junctions, are removed as single entries
            // and never descended into.
            const bool realFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                                    !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
            // Stops at the first child that cannot be removed and returns its error.
            error = realFolder ? RemovePath(child) : RemoveEntry(child);
            if (error != ERROR_SUCCESS) break;
        } while (FindNextFileW(find.Get(), &entry));
        // When the loop ended without a failure, FindNextFileW's own error is checked: anything
        // but the normal end of the listing is returned.
        if (error == ERROR_SUCCESS && GetLastError() != ERROR_NO_MORE_FILES) error = GetLastError();
        // The search handle is closed before the folder itself is removed, since a handle still
        // open in it can make the removal fail.
        find.Reset();
        if (error != ERROR_SUCCESS) return error;
    }
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < kFolderRemovalAttempts; ++attempt) {
        // Another program (an indexer, a virus scanner) may still hold a handle in the folder.
        if (attempt > 0) Sleep(10);
        error = RemoveEntry(folder);
        // Only a folder that is not empty or access denied is retried; every other result, success
        // included, ends the loop.
        if (error != ERROR_DIR_NOT_EMPTY && error != ERROR_ACCESS_DENIED) break;
    }
    return error;
}

// Removes an entry, and a real folder with everything in it.
DWORD RemovePath(const std::wstring& path) {
    const DWORD error = RemoveEntry(path);
    // Any result other than "not empty", success included, is final; only a non-empty folder leads
    // to the tree removal below.
    if (error != ERROR_DIR_NOT_EMPTY) return error;
    // A link to a folder is removed itself or not at all: never descend through it.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return error;
    }
    return RemoveTree(path);
}

const std::wstring& FsRootFolder() {
    // Computed once: the app data folder, or the app's temporary folder when there is none, with
    // Documents and Downloads made inside it. If the lambda throws, call_once leaves the flag
    // unset and the next call tries again.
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
    // The temporary folder is created on first use; a throw here is likewise retried on the next
    // call.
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
        return WideToUtf8(subfolder.empty() ? path : JoinPath(path, subfolder));
    } catch (...) {
        return std::string();
    }
}

JSValueObject MakeDirEntry(const std::wstring& folder, const WIN32_FIND_DATAW& found) {
    const std::wstring path = ChildPath(folder, found.cFileName);
    bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Folders report size 0. For a link, the find data describes the link itself, so the values
    // are replaced below.
    double size =
        isFolder ? 0.0 : static_cast<double>(JoinHalves(found.nFileSizeHigh, found.nFileSizeLow));
    double mtime = 0;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link whose target can be read reports the target's kind, size and time. An unreadable
        // target shows as a file of kUnreadableSize with mtime 0.
        if (const auto target = QueryEntry(path)) {
            isFolder = target->IsFolder();
            size = isFolder ? 0.0 : static_cast<double>(target->size);
            mtime = FileTimeToMs(target->lastWrite);
        } else {
            isFolder = false;
            size = kUnreadableSize;
        }
    } else {
        // Zero when the entry cannot be queried.
        mtime = LastWriteTimeMs(path);
    }
    JSValueObject entry;
    entry["name"] = WideToUtf8(found.cFileName);
    entry["path"] = WideToUtf8(path);
    entry["isFile"] = !isFolder;
    entry["isDirectory"] = isFolder;
    entry["size"] = size;
    entry["mtime"] = mtime;
    return entry;
}

// Where a copy or move reads and writes, the target's folder made first; nothing when either path
// names no file.
struct FileEnds {
    std::wstring source;
    std::wstring target;
};
std::optional<FileEnds> PrepareFileEnds(const std::string& from, const std::string& to) {
    // The target's parent folder is made before either path is checked, so it can exist even when
    // nullopt follows.
    std::wstring target = NormalizeFsPath(to);
    CreateParentFolder(target);
    std::wstring source = NormalizeFsPath(from);
    if (!NamesAFile(source) || !NamesAFile(target)) return std::nullopt;
    return FileEnds{std::move(source), std::move(target)};
}

}  // namespace

double LastWriteTimeMs(const std::wstring& path) {
    // Zero when the entry cannot be queried, which JavaScript sees as the Unix epoch.
    const auto status = QueryEntry(path);
    return status ? FileTimeToMs(status->lastWrite) : 0.0;
}

std::string SystemErrorText(DWORD code) {
    // The system's message for the code, or "unknown error" when it has none.
    const auto text = SystemMessageTableText(code);
    return text ? WideToUtf8(*text) : std::string("unknown error");
}

void RNWinFS::RegisterMembers(Microsoft::ReactNative::ModuleRegistrar<RNWinFS>& r) {
    // getConstants is synchronous; every other method settles a promise.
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
    // Documents and Downloads are under the root folder, while caches and temporary files share
    // one folder. Each value is empty text if its folder cannot be computed.
    constants["DocumentDirectoryPath"] = FolderText(&FsRootFolder, L"Documents");
    constants["DownloadDirectoryPath"] = FolderText(&FsRootFolder, L"Downloads");
    const std::string temp = FolderText(&FsTempFolder, L"");
    constants["CachesDirectoryPath"] = temp;
    constants["TemporaryDirectoryPath"] = temp;
    return constants;
}

void RNWinFS::exists(std::string path, ReactPromise<bool> promise) {
    try {
        // Never rejects: both a missing entry and any failure give false.
        promise.Resolve(QueryEntry(NormalizeFsPath(path)).has_value());
    } catch (...) {
        promise.Resolve(false);
    }
}

void RNWinFS::mkdir(std::string path, ReactPromise<bool> promise) {
    try {
        const std::wstring folder = NormalizeFsPath(path);
        CreateFolderChain(folder);
        const auto status = QueryEntry(folder);
        // True only when a folder exists afterwards, so an existing folder also gives true, and an
        // existing file at the path gives false.
        promise.Resolve(status && status->IsFolder());
    } catch (...) {
        promise.Resolve(false);
    }
}

void RNWinFS::unlink(std::string path, ReactPromise<bool> promise) {
    try {
        // A path that does not exist also resolves true, since "not found" counts as success.
        promise.Resolve(RemovePath(NormalizeFsPath(path)) == ERROR_SUCCESS);
    } catch (...) {
        promise.Resolve(false);
    }
}

void RNWinFS::copyFile(std::string from, std::string to, ReactPromise<bool> promise) {
    try {
        const std::optional<FileEnds> ends = PrepareFileEnds(from, to);
        // A path that names no file rejects with the system's text for an invalid name.
        if (!ends) return promise.Reject(SystemErrorText(ERROR_INVALID_NAME));
        const auto& [source, target] = *ends;
        const HRESULT result = ReplaceFileWithCopy(source, target);
        // HRESULT_CODE takes the Win32 code from the HRESULT's low 16 bits.
        if (FAILED(result)) return promise.Reject(SystemErrorText(HRESULT_CODE(result)));
        promise.Resolve(true);
    } catch (...) {
        promise.Reject(SystemErrorText(ERROR_NOT_ENOUGH_MEMORY));
    }
}

void RNWinFS::moveFile(std::string from, std::string to, ReactPromise<bool> promise) {
    try {
        const std::optional<FileEnds> ends = PrepareFileEnds(from, to);
        if (!ends) return promise.Reject(SystemErrorText(ERROR_INVALID_NAME));
        const auto& [source, target] = *ends;
        // Across volumes the rename fails and the copy below does the work: the system's own
        // copy (MOVEFILE_COPY_ALLOWED) would leave a cut file behind on a full disk.
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            return promise.Resolve(true);
        }
        // When the rename fails, the file is copied and the source removed. If that removal fails,
        // the copy stays at the target and the promise still rejects.
        const HRESULT copied = ReplaceFileWithCopy(source, target);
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
        const auto status = QueryEntry(normalized);
        if (!status) return promise.Reject("ENOENT");
        const bool isFolder = status->IsFolder();
        JSValueObject result;
        result["path"] = WideToUtf8(normalized);
        // Folders report size 0, and ctime repeats mtime.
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
        // An empty path, or one that names no file, resolves an empty array rather than rejecting.
        if (folder.empty() || !NamesAFile(folder)) return promise.Resolve(entries);
        WIN32_FIND_DATAW found{};
        const UniqueFindHandle find(FindFirstFileExW(ChildPath(folder, L"*").c_str(),
                                                     FindExInfoBasic, &found, FindExSearchNameMatch,
                                                     nullptr, FIND_FIRST_EX_LARGE_FETCH));
        // A folder that cannot be listed also resolves empty.
        if (!find) return promise.Resolve(entries);
        do {
            const std::wstring_view name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            entries.push_back(JSValue(MakeDirEntry(folder, found)));
        } while (FindNextFileW(find.Get(), &found));
        // FindNextFileW fails with ERROR_NO_MORE_FILES at the normal end; any other code means the
        // listing stopped early.
        if (GetLastError() != ERROR_NO_MORE_FILES) return promise.Reject("EREADDIR");
        promise.Resolve(entries);
    } catch (...) {
        promise.Reject("EREADDIR");
    }
}

HALVOTRA_MODULE_REGISTRATION(RNWinFS);

}  // namespace HalvotraWindows
