#pragma once
// The per-user folders under which every file the program creates for JavaScript lives.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace HalvotraWindows {

// "<local application data>\HalvotraWindows"; nothing when the known folder cannot be had.
std::optional<std::wstring> AppDataFolder();

// "<temporary folder>\HalvotraWindows". Throws std::filesystem::filesystem_error when the
// temporary folder cannot be had or is no directory.
std::wstring AppTempFolder();

// The folder below AppDataFolder() named by dataSubpath, or, when the known folder cannot be had,
// the one below AppTempFolder() named by tempSubpath; created with every missing parent, creation
// errors ignored. Throws as AppTempFolder() does in the fallback.
std::wstring ResolveAppFolder(std::initializer_list<std::wstring_view> dataSubpath,
                              std::initializer_list<std::wstring_view> tempSubpath);

// Joins two path components with one '\' unless the left one already ends in a separator.
std::wstring JoinPath(std::wstring_view left, std::wstring_view right);

// Test seam: makes the known-folder lookup fail (true) or behave normally (false).
void SetKnownFolderLookupFailsForTesting(bool fails);
// Test seam: the known folder's lookup gives this folder (a profile under another user name, for
// one); the empty text restores the system's answer.
void SetLocalAppDataForTesting(std::wstring folder);

// GetTempPath2W's signature (buffer length in characters, buffer), without a Windows header.
using GetTempPath2Function = unsigned long(__stdcall*)(unsigned long, wchar_t*);
// Test seam: the temporary-folder lookup calls this as the system's GetTempPath2W, whether or not
// the system exports one; nullptr restores the system's choice.
void SetGetTempPath2ForTesting(GetTempPath2Function getTempPath2) noexcept;

}  // namespace HalvotraWindows
