/*
 * Serves the RNWinFS folder and entry operations to JavaScript. Each method turns its UTF-8 path
 * into a Windows path with NormalizeFsPath, does the work with Win32 calls and the common file
 * helpers, and replies through its promise. A catch-all in each method turns any exception into a
 * failure reply. The root and temporary folders are each computed at most once per process, in
 * function-local statics, and getConstants hands them out. Copy and move share PrepareFileEnds,
 * and directory listings and stat share the conversion from FILETIME ticks to milliseconds.
 */
#include "modules/storage/files/FileSystemModule.h"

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
#include "modules/storage/files/FsReplies.h"
#include "modules/storage/transfers/HttpTransfers.h"
#include "modules/storage/files/PathRules.h"
#include "platform/react/RejectFailure.h"

namespace HalvotraWindows {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueArray;
using Microsoft::ReactNative::JSValueObject;

namespace {

// 2^64 - 1 as a Double: what JavaScript sees for a size that cannot be read.
constexpr double kUnreadableSize = static_cast<double>(std::numeric_limits<uint64_t>::max());

// FILETIME counts 100-nanosecond ticks since 1601, so removing the ticks up to 1970 and dividing
// by 10000 gives milliseconds. For example, the offset plus 25000 ticks gives 2. The integer
// division truncates toward zero, so times before 1970 come out negative and rounded toward zero.
double FileTimeToMs(const FILETIME& time) {
    constexpr int64_t kTicksFrom1601To1970 = 116444736000000000LL;
    const __int128 ticks = JoinHalves(time.dwHighDateTime, time.dwLowDateTime);
    return static_cast<double>(static_cast<int64_t>((ticks - kTicksFrom1601To1970) / 10000));
}

// Returns the application data folder, or the temporary folder when there is none, after creating
// its Documents and Downloads subfolders. std::call_once marks the work done only when the lambda
// returns, so a throw leaves the folder unset and the next call runs the lambda again. The folder
// is assigned last, only after both subfolders exist.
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

// Uses the same once-only pattern for the temporary folder, which is created with its parents on
// the first call that succeeds.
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
        // An empty subfolder gives the folder itself, which is how getConstants asks for the
        // temporary folder.
        return WideToUtf8(subfolder.empty() ? path : JoinPath(path, subfolder));
    } catch (...) {
        return std::string();
    }
}

// Builds one readDir element. The find data describe a link itself, so for a reparse point the
// type, size and time come from QueryEntry on its path. When that query fails, the entry reads as
// a file of size 2^64 - 1 with mtime 0. Other entries take their type and size from the find data
// and only their time from a second query.
JSValueObject MakeDirEntry(const std::wstring& folder, const WIN32_FIND_DATAW& found) {
    const std::wstring path = ChildPath(folder, found.cFileName);
    bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    double size =
        isFolder ? 0.0 : static_cast<double>(JoinHalves(found.nFileSizeHigh, found.nFileSizeLow));
    double mtime = 0;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (const auto target = QueryEntry(path)) {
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
// The target is normalized and its parent folder created before the source is looked at; both
// names are then checked together.
std::optional<FileEnds> PrepareFileEnds(const std::string& from, const std::string& to) {
    std::wstring target = NormalizeFsPath(to);
    CreateParentFolder(target);
    std::wstring source = NormalizeFsPath(from);
    if (!NamesAFile(source) || !NamesAFile(target)) return std::nullopt;
    return FileEnds{std::move(source), std::move(target)};
}

}  // namespace

double LastWriteTimeMs(const std::wstring& path) {
    const auto status = QueryEntry(path);
    return status ? FileTimeToMs(status->lastWrite) : 0.0;
}

std::string SystemErrorText(DWORD code) {
    const auto text = SystemMessageTableText(code);
    return text ? WideToUtf8(*text) : std::string("unknown error");
}

// getConstants is registered as synchronous and returns its object directly; every other method
// replies through its promise.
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
    // Caches and Temporary share one folder. A folder that cannot be had gives empty text, and the
    // next getConstants call tries again.
    constants["DocumentDirectoryPath"] = FolderText(&FsRootFolder, L"Documents");
    constants["DownloadDirectoryPath"] = FolderText(&FsRootFolder, L"Downloads");
    const std::string temp = FolderText(&FsTempFolder, L"");
    constants["CachesDirectoryPath"] = temp;
    constants["TemporaryDirectoryPath"] = temp;
    return constants;
}

// Any exception resolves false instead of rejecting.
void RNWinFS::exists(std::string path, ReactPromise<bool> promise) {
    try {
        promise.Resolve(QueryEntry(NormalizeFsPath(path)).has_value());
    } catch (...) {
        promise.Resolve(false);
    }
}

// The reply rests on the query made after the attempt, not on CreateFolderChain. An existing
// folder therefore gives true, and an existing file at that path gives false.
void RNWinFS::mkdir(std::string path, ReactPromise<bool> promise) {
    try {
        const std::wstring folder = NormalizeFsPath(path);
        CreateFolderChain(folder);
        const auto status = QueryEntry(folder);
        promise.Resolve(status && status->IsFolder());
    } catch (...) {
        promise.Resolve(false);
    }
}

// Resolves true only when RemovePath reports ERROR_SUCCESS. Every failure, including an exception,
// resolves false and never rejects.
void RNWinFS::unlink(std::string path, ReactPromise<bool> promise) {
    try {
        promise.Resolve(RemovePath(NormalizeFsPath(path)) == ERROR_SUCCESS);
    } catch (...) {
        promise.Resolve(false);
    }
}

void RNWinFS::copyFile(std::string from, std::string to, ReactPromise<bool> promise) {
    try {
        const std::optional<FileEnds> ends = PrepareFileEnds(from, to);
        // An unusable source or target name is reported with the system text for
        // ERROR_INVALID_NAME.
        if (!ends) return promise.Reject(SystemErrorText(ERROR_INVALID_NAME));
        const auto& [source, target] = *ends;
        const HRESULT result = ReplaceFileWithCopy(source, target);
        // HRESULT_CODE takes the Win32 error code back out of the HRESULT, so the message is the
        // system's text for that code.
        if (FAILED(result)) return promise.Reject(SystemErrorText(HRESULT_CODE(result)));
        promise.Resolve(true);
    } catch (...) {
        // Any exception is reported with the system text for ERROR_NOT_ENOUGH_MEMORY.
        RejectFailure(promise, SystemErrorText(ERROR_NOT_ENOUGH_MEMORY), PlatformText::Word);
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
        // This path runs whenever the rename fails, for any reason: the file is copied first and
        // the source removed afterwards.
        const HRESULT copied = ReplaceFileWithCopy(source, target);
        if (FAILED(copied)) return promise.Reject(SystemErrorText(HRESULT_CODE(copied)));
        const DWORD removed = RemoveEntry(source);
        // When removal fails, the copy is already at the target and the source remains as well.
        if (removed != ERROR_SUCCESS) return promise.Reject(SystemErrorText(removed));
        promise.Resolve(true);
    } catch (...) {
        RejectFailure(promise, SystemErrorText(ERROR_NOT_ENOUGH_MEMORY), PlatformText::Word);
    }
}

void RNWinFS::stat(std::string path, ReactPromise<JSValueObject> promise) {
    try {
        const std::wstring normalized = NormalizeFsPath(path);
        const auto status = QueryEntry(normalized);
        if (!status) return promise.Reject("ENOENT");
        const bool isFolder = status->IsFolder();
        JSValueObject result;
        // path reports the normalized Windows path, not the text JavaScript gave.
        result["path"] = WideToUtf8(normalized);
        result["size"] = isFolder ? 0.0 : static_cast<double>(status->size);
        result["isFile"] = !isFolder;
        result["isDirectory"] = isFolder;
        const double mtime = FileTimeToMs(status->lastWrite);
        result["mtime"] = mtime;
        // ctime repeats the last write time; no creation time is read.
        result["ctime"] = mtime;
        promise.Resolve(result);
    } catch (...) {
        RejectFailure(promise, "ENOENT", PlatformText::Word);
    }
}

void RNWinFS::readDir(std::string path, ReactPromise<JSValueArray> promise) {
    try {
        const std::wstring folder = NormalizeFsPath(path);
        JSValueArray entries;
        // An empty or unusable folder name lists as an empty array, not a failure, and so does a
        // folder the search cannot open.
        if (folder.empty() || !NamesAFile(folder)) return promise.Resolve(entries);
        WIN32_FIND_DATAW found{};
        // The pattern "*" matches every entry. FindExInfoBasic leaves out the short 8.3 names, and
        // FIND_FIRST_EX_LARGE_FETCH asks for larger batches.
        const UniqueFindHandle find(FindFirstFileExW(ChildPath(folder, L"*").c_str(),
                                                     FindExInfoBasic, &found, FindExSearchNameMatch,
                                                     nullptr, FIND_FIRST_EX_LARGE_FETCH));
        if (!find) return promise.Resolve(entries);
        do {
            const std::wstring_view name = found.cFileName;
            // In a do-while loop, continue jumps to the FindNextFileW condition, so skipping "."
            // and ".." still advances the search.
            if (name == L"." || name == L"..") continue;
            entries.push_back(JSValue(MakeDirEntry(folder, found)));
        } while (FindNextFileW(find.Get(), &found));
        // FindNextFileW ends the loop on any failure. Only ERROR_NO_MORE_FILES means the listing
        // is complete; any other error rejects instead of returning a partial list.
        if (GetLastError() != ERROR_NO_MORE_FILES) return promise.Reject("EREADDIR");
        promise.Resolve(entries);
    } catch (...) {
        RejectFailure(promise, "EREADDIR", PlatformText::Word);
    }
}

HALVOTRA_MODULE_REGISTRATION(RNWinFS);

}  // namespace HalvotraWindows
