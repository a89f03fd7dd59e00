/*
 * Builds the registry value name from a font file name by cutting the extension and adding "
 * (TrueType)", so "Inter.ttf" becomes "Inter (TrueType)".
 */
#include "host/FontValueName.h"

namespace HalvotraWindows {

std::wstring FontRegistryValueName(const std::wstring& fileName) {
    const size_t dot = fileName.rfind(L'.');
    return (dot == std::wstring::npos ? fileName : fileName.substr(0, dot)) + L" (TrueType)";
}

}  // namespace HalvotraWindows
