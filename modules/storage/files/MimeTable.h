#pragma once
// The fixed extension-to-MIME table of picked documents. No Windows header.
#include <string>
#include <string_view>

namespace HalvotraWindows {

// The MIME type for an extension given without its dot, ignoring the case of A to Z, or
// "application/octet-stream" when the table does not know it.
std::string MimeTypeForExtension(std::wstring extension);

// The MIME type of a Windows path's file-name extension, or "application/octet-stream".
std::string MimeTypeForPath(std::wstring_view path);

}  // namespace HalvotraWindows
