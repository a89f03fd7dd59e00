#pragma once
// The name under which a font is registered in the user's fonts key. No Windows header.
#include <string>

namespace HalvotraWindows {

// The file name cut before its last "." (the whole name when it has none), then " (TrueType)".
std::wstring FontRegistryValueName(const std::wstring& fileName);

}  // namespace HalvotraWindows
