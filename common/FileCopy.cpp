#include "common/FileCopy.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "common/FileSystem.h"
#include "common/GeneratedNames.h"
#include "common/Handles.h"
#include "common/PathText.h"
#include "common/SystemExports.h"
#include "common/Trace.h"

namespace HalvotraWindows {

namespace {

std::atomic<CopyFile2Function> g_copyFile2ForTesting{nullptr};
std::atomic<WriteFileFunction> g_writeFileForTesting{nullptr};
std::atomic<CreateFileFunction> g_createFileForTesting{nullptr};

// WriteFile takes a 32-bit count.
constexpr size_t kWriteChunk = size_t{1} << 30;

HRESULT LastErrorResult() {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// Opens a file that this file's writers write, through the test seam when one is set.
HANDLE CreateFileToWrite(const std::wstring& path, DWORD share, DWORD disposition) noexcept {
    const CreateFileFunction forTesting = g_createFileForTesting.load();
    const CreateFileFunction createFile = forTesting ? forTesting : &CreateFileW;
    return createFile(path.c_str(), GENERIC_WRITE, share, nullptr, disposition,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool IsDiskFull(DWORD error) {
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

// A replace refused because the target is open elsewhere (or, on Windows, the rename is denied).
bool IsReplaceRefused(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_LOCK_VIOLATION;
}

// The copy a failed write made must not stay: it holds part of the contents under a name of its
// own. CopyFile2 gives it the source's attributes, read-only among them.
void RemoveTemporary(const std::wstring& path) noexcept {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        TraceCode("removing a temporary file", GetLastError());
}

// The file a replace puts new contents in the place of: the target itself when it does not exist
// yet, the file it leads to when it is a link; nothing when it must be written in place.
std::optional<std::wstring> ReplaceableFile(const std::wstring& target) {
    if (target.empty() || IsPathSeparator(target.back())) return std::nullopt;
    const UniqueFileHandle file(CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                            nullptr));
    if (!file) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return target;
        return std::nullopt;
    }
    if (GetFileType(file.Get()) != FILE_TYPE_DISK) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.Get(), &info)) return std::nullopt;
    // A new file would not have these attributes; the system refuses to overwrite a read-only,
    // hidden or system file with a plain one, so writing in place keeps that refusal.
    constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                                      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if ((info.dwFileAttributes & kKeptAttributes) || info.nNumberOfLinks > 1) return std::nullopt;
    return FinalPathOf(file.Get()).value_or(target);
}

template <typename WriteTemporary, typename WriteInPlace>
HRESULT ReplaceFileContents(const std::wstring& target, const WriteTemporary& writeTemporary,
                            const WriteInPlace& writeInPlace) noexcept {
    std::optional<std::wstring> destination;
    std::wstring temporary;
    try {
        destination = ReplaceableFile(target);
        if (destination) temporary = *destination + L"." + GuidHex16() + L".tmp";
    } catch (...) {
        TraceCurrentException("naming a temporary file");
        destination.reset();
    }
    if (!destination) return writeInPlace();
    {
        const UniqueFileHandle claimed(CreateFileToWrite(temporary, 0, CREATE_NEW));
        if (!claimed) {
            const DWORD error = GetLastError();
            // With no room even for an empty file, writing in place would cut the target first.
            if (IsDiskFull(error)) return HRESULT_FROM_WIN32(error);
            return writeInPlace();
        }
    }
    const HRESULT written = writeTemporary(temporary);
    if (FAILED(written)) {
        RemoveTemporary(temporary);
        return written;
    }
    if (MoveFileExW(temporary.c_str(), destination->c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return S_OK;
    }
    const DWORD error = GetLastError();
    RemoveTemporary(temporary);
    if (IsReplaceRefused(error)) return writeInPlace();
    return HRESULT_FROM_WIN32(error);
}

// Today's plain write: the file is cut first, so a failure part-way leaves it cut.
HRESULT OverwriteFile(const std::wstring& path, const void* bytes, size_t size) noexcept {
    UniqueFileHandle file(
        CreateFileToWrite(path, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS));
    if (!file) return LastErrorResult();
    const HRESULT written = WriteAllBytes(file.Get(), bytes, size);
    if (FAILED(written)) return written;
    if (!CloseHandle(file.Release())) return LastErrorResult();
    return S_OK;
}

}  // namespace

HRESULT CopyFileReplacing(const std::wstring& from, const std::wstring& to) noexcept {
    static const auto systemCopyFile2 = Kernel32Export<CopyFile2Function>("CopyFile2");
    const CopyFile2Function forTesting = g_copyFile2ForTesting.load();
    const CopyFile2Function copyFile2 = forTesting ? forTesting : systemCopyFile2;
    if (copyFile2) return copyFile2(from.c_str(), to.c_str(), nullptr);
    if (CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, 0)) return S_OK;
    return LastErrorResult();
}

HRESULT WriteAllBytes(HANDLE file, const void* bytes, size_t size) noexcept {
    const WriteFileFunction forTesting = g_writeFileForTesting.load();
    const WriteFileFunction writeFile = forTesting ? forTesting : &WriteFile;
    const auto* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const auto want = static_cast<DWORD>(std::min(size, kWriteChunk));
        DWORD written = 0;
        if (!writeFile(file, at, want, &written, nullptr)) return LastErrorResult();
        if (written == 0) return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
        at += written;
        size -= written;
    }
    return S_OK;
}

HRESULT WriteNewFile(const std::wstring& path, const void* bytes, size_t size,
                     bool flushToDisk) noexcept {
    UniqueFileHandle file(CreateFileToWrite(path, FILE_SHARE_READ, CREATE_ALWAYS));
    if (!file) return LastErrorResult();
    HRESULT result = WriteAllBytes(file.Get(), bytes, size);
    // A file system may report the lack of room only when the data goes to the disk.
    if (SUCCEEDED(result) && flushToDisk && !FlushFileBuffers(file.Get()))
        result = LastErrorResult();
    if (!CloseHandle(file.Release()) && SUCCEEDED(result)) result = LastErrorResult();
    if (FAILED(result)) RemoveTemporary(path);
    return result;
}

HRESULT ReplaceFileWithBytes(const std::wstring& target, const void* bytes, size_t size) noexcept {
    return ReplaceFileContents(
        target,
        [&](const std::wstring& temporary) {
            return WriteNewFile(temporary, bytes, size, /*flushToDisk=*/true);
        },
        [&] { return OverwriteFile(target, bytes, size); });
}

HRESULT ReplaceFileWithCopy(const std::wstring& from, const std::wstring& to) noexcept {
    return ReplaceFileContents(
        to, [&](const std::wstring& temporary) { return CopyFileReplacing(from, temporary); },
        [&] { return CopyFileReplacing(from, to); });
}

void SetCopyFile2ForTesting(CopyFile2Function copyFile2) noexcept {
    g_copyFile2ForTesting.store(copyFile2);
}

void SetWriteFileForTesting(WriteFileFunction writeFile) noexcept {
    g_writeFileForTesting.store(writeFile);
}

void SetCreateFileForTesting(CreateFileFunction createFile) noexcept {
    g_createFileForTesting.store(createFile);
}

}  // namespace HalvotraWindows
