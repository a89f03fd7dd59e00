#pragma once
// The system's message text for an error code: the one lookup behind every error text the
// program shows.
#include <windows.h>

#include <optional>
#include <string>

namespace HalvotraWindows {

// The system message table's text for the code, inserts ignored: looked up in US English, then
// in the system's default language, then language-neutral; the first lookup that yields text
// wins. Trailing spaces, tabs, carriage returns, line feeds and NULs are removed (a text of white
// space alone becomes empty). Nothing when no lookup yields text.
std::optional<std::wstring> SystemMessageTableText(DWORD code);

}  // namespace HalvotraWindows
