#pragma once
// Entry queries, folder creation and removal over Win32 files, for every module that works with
// files that JavaScript names.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace HalvotraWindows {

// A 64-bit value that the system hands over as two 32-bit halves (sizes, file times).
inline uint64_t JoinHalves(DWORD high, DWORD low) {
    return (static_cast<uint64_t>(high) << 32) | low;
}

// What one status query learns about an entry, links followed.
struct EntryStatus {
    DWORD attributes = 0;
    uint64_t size = 0;
    FILETIME lastWrite{};
    bool IsFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

// The entry's status, links followed; nothing when it cannot be read, the path is empty or it
// names no file (NamesAFile).
std::optional<EntryStatus> QueryEntry(const std::wstring& path);

// The size of an open file; nothing when the system cannot tell.
std::optional<uint64_t> FileSize(HANDLE file);

// Creates a folder and every missing ancestor. The root ("X:\", "X:" of a drive-relative path,
// "\\server\share\") is not created; each further component is appended in turn and created. A
// prefix that exists as a folder (links followed) counts as created; one that exists as
// something else fails with ERROR_ALREADY_EXISTS; a prefix that names no file fails with
// ERROR_INVALID_NAME; an empty path fails with ERROR_PATH_NOT_FOUND. Returns ERROR_SUCCESS or the
// failing step's code.
DWORD CreateFolderChain(const std::wstring& path);

// Creates the parent folder chain of a target path (ParentPath); the outcome is ignored.
void CreateParentFolder(const std::wstring& path);

// The path the system resolves an open file to, links followed, in the "\\?\" form; nothing
// when it cannot tell.
std::optional<std::wstring> FinalPathOf(HANDLE file);

// A listed folder's path joined with an entry's name. A bare drive ("X:", its current folder)
// takes the name directly: "X:\name" would be in the drive's root.
std::wstring ChildPath(const std::wstring& folder, std::wstring_view name);

// Removes one entry: a file, an empty folder or a link (never what it leads to), read-only ones
// too; a failed removal leaves the entry as it was. ERROR_SUCCESS also when there is nothing to
// remove (not found, or a path that names no file); ERROR_DIR_NOT_EMPTY for a folder that holds
// something; ERROR_NOT_SUPPORTED for a link under Wine, where removing a link removes what it
// leads to instead; otherwise the system's error.
DWORD RemoveEntry(const std::wstring& path);

// Removes an entry, and a real folder with everything in it, depth first; a link to a folder is
// removed itself or not at all, never descended through. Stops at the first entry that cannot be
// removed and returns its error (what was removed before it stays removed). A folder that is
// still held by another program for a moment is tried again for about 0.1 s. Through the "\\?\"
// form (LongPathForm) it reaches names that plain paths cannot (a trailing '.' or ' ').
DWORD RemovePath(const std::wstring& path);

// The "\\?\" form of a path (ExtendedLengthPath), through which a name that plain paths cannot
// reach is found: one that ends in '.' or ' ' (plain paths lose those), or a device name. A path
// that is not full is first put below the current folder (or the drive's, or the current drive's
// root), every named component kept as written. The path unchanged when no such form can be made.
std::wstring LongPathForm(const std::wstring& path);

}  // namespace HalvotraWindows
