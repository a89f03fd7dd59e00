#pragma once
// Installs the TrueType fonts shipped in "Assets\Fonts" beside the executable for the current user,
// so the JavaScript side can use them by name without administrator rights.
#include <string>

namespace HalvotraWindows {

// Installs every "*.ttf" of the executable's "Assets\Fonts" folder and, when at least one font was
// added, tells all top-level windows that the fonts changed. Never throws.
void InstallAssetFonts() noexcept;

// The same for a given folder; returns how many fonts were added (and broadcast when above 0).
int InstallFontsFromFolder(const std::wstring& sourceFolder) noexcept;

// Copies one font into %LOCALAPPDATA%\Microsoft\Windows\Fonts, registers it under the user's
// fonts key and adds it to the system font table. True when the font table took it. Never throws.
bool InstallFontForCurrentUser(const std::wstring& sourcePath,
                               const std::wstring& fileName) noexcept;

}  // namespace HalvotraWindows
