#pragma once
// Copies and writes of whole files. A file's new contents are written beside it and put in its
// place only once they are whole, so that a failure part-way (a full disk) leaves the old contents
// as they were.
#include <windows.h>

#include <string>

namespace HalvotraWindows {

// Copies a file, replacing the target when it exists. Uses CopyFile2 (no flags) where kernel32
// exports it and CopyFileExW without the fail-if-exists flag otherwise (Wine 8 lacks CopyFile2;
// calling its import would end the process). Returns S_OK or the failure's HRESULT. A copy that
// fails part-way may leave part of the source in the target.
HRESULT CopyFileReplacing(const std::wstring& from, const std::wstring& to) noexcept;

// Writes every byte to an open file. S_OK, or the failing write's error; a write that takes no
// byte counts as a full disk.
HRESULT WriteAllBytes(HANDLE file, const void* bytes, size_t size) noexcept;

// Creates the file, or cuts an existing one to nothing, and writes the bytes; with flushToDisk
// they are on the disk before it returns. A file that could not be written whole is removed.
// S_OK or the failure's HRESULT.
HRESULT WriteNewFile(const std::wstring& path, const void* bytes, size_t size,
                     bool flushToDisk) noexcept;

// The target's new contents are written to a file of their own beside it ("<name>.<16 hex
// digits>.tmp") and put in its place (MoveFileExW with write-through) only when whole; after a
// failure that file is removed and the target is as it was. A link is followed: the file it leads
// to gets the contents and the link stays.
//
// Some targets are written in place instead, as plain writes always did: one that cannot be
// replaced because something holds it open (under Wine any open handle, on Windows one opened
// without delete sharing), a folder, a device, a read-only, hidden or system file, a file with
// more than one name (every name must see the new contents), and any target beside which no file
// can be made (no right to create one, a name too long). A failure part-way through such a write
// still leaves the target cut. A disk with no room even for that file beside the target fails the
// write with the disk-full error instead, the target untouched: written in place, it would be cut
// first and then fail the same way.

// Makes the target hold the bytes, flushed to disk. S_OK or the failure's HRESULT.
HRESULT ReplaceFileWithBytes(const std::wstring& target, const void* bytes, size_t size) noexcept;
// Makes `to` a copy of `from` (CopyFileReplacing). S_OK or the failure's HRESULT.
HRESULT ReplaceFileWithCopy(const std::wstring& from, const std::wstring& to) noexcept;

// CopyFile2's signature, declared here so that the import table never names it; the extended
// parameters are always null.
using CopyFile2Function = HRESULT(WINAPI*)(PCWSTR from, PCWSTR to, void* extendedParameters);

// Test seam: CopyFileReplacing calls this as the system's CopyFile2, whether or not kernel32
// exports one; nullptr restores the system's choice.
void SetCopyFile2ForTesting(CopyFile2Function copyFile2) noexcept;

using WriteFileFunction = BOOL(WINAPI*)(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written,
                                        LPOVERLAPPED overlapped);
// Test seam: WriteAllBytes calls this instead of WriteFile (a disk that fills up, for one);
// nullptr restores WriteFile.
void SetWriteFileForTesting(WriteFileFunction writeFile) noexcept;

using CreateFileFunction = HANDLE(WINAPI*)(LPCWSTR path, DWORD access, DWORD share,
                                           LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                           DWORD flags, HANDLE templateFile);
// Test seam: the writes above create or open the files they write (the target, its temporary
// file, a new file) through this instead of CreateFileW (a disk with no room left for one more
// file, for one); nullptr restores CreateFileW.
void SetCreateFileForTesting(CreateFileFunction createFile) noexcept;

}  // namespace HalvotraWindows
