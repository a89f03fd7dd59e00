#pragma once
// The parts of a Windows path, read from its text alone: root, last component, parent, and the
// names that Windows takes for devices. No Windows header; nothing here touches a file.
#include <string>
#include <string_view>

namespace HalvotraWindows {

// Whether the unit separates path components: '\' or '/'.
constexpr bool IsPathSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// Length of the root that folder creation never creates: "X:" with the separators after it,
// "X:" alone for a drive-relative path ("X:sub" is "sub" in the drive's current folder), leading
// separators, or "\\server\share" with the separators after it.
size_t PathRootLength(std::wstring_view path);

// The text after the last separator ('\' or '/'), trailing separators ignored; a path that is
// all root has none.
std::wstring_view LastPathComponent(std::wstring_view path);

// The path without its last component and the separators before it; the root is never dropped,
// and a path ending in separators loses only those.
std::wstring_view ParentPath(std::wstring_view path);

// Whether a path component names a device rather than a file: CON, PRN, AUX, NUL, COM0-COM9,
// LPT0-LPT9 (and COM/LPT with a superscript 1, 2 or 3), CONIN$ and CONOUT$, in any case, alone
// or followed by an extension, a stream or spaces ("nul.txt", "com1:", "aux .log").
bool IsReservedDeviceName(std::wstring_view component);

// Whether the system opens the path as the file it names: false when it holds a NUL (the system
// would stop reading there) or when its last component is a reserved device name outside the
// "\\?\" form.
bool NamesAFile(std::wstring_view path);

// The "\\?\" form of a full path ("X:\..." or "\\server\share\..."), in which names reach the file
// system as written: a trailing '.' or ' ' stays part of the name, a device name names a file and
// no length limit applies. '/' and runs of separators become one '\', "." components go and ".."
// takes the component before it away (the form itself resolves neither; the root stays). A path
// already in that form, or in the "\\.\" device form, comes back unchanged; any other path that
// is not full (a server or share named "." or ".." included) gives the empty text.
std::wstring ExtendedLengthPath(std::wstring_view fullPath);

}  // namespace HalvotraWindows
