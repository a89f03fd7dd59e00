#pragma once
// The text rules by which JavaScript names files: "file://" URLs and plain Windows paths.
// Pure functions of their input: no file is touched, no state is kept, nothing throws.
// No Windows header.
#include <string>
#include <string_view>

namespace HalvotraWindows {

// True when the text begins with exactly "file://" (case-sensitive).
bool HasFileScheme(std::wstring_view text);

// Strict conversion of a file URL to a path: percent escapes are decoded (runs of escaped bytes
// read as UTF-8, '%' without two hexadecimal digits kept) and a literal '/' becomes '\'. Text
// without the file scheme comes back unchanged.
std::wstring FileUriToPath(std::wstring_view text);

// "file:///" followed by the path with '\' as '/', spaces, '%' and '#' as "%20", "%25" and "%23",
// and every non-ASCII character as its percent-escaped UTF-8 bytes. Nothing else is escaped; the
// path is not validated.
std::string PathToFileUri(std::wstring_view path);

// The file-system module's lenient rule: UTF-8 in, then MediaUriToPath.
std::wstring NormalizeFsPath(std::string_view utf8);

// Drops a leading "file://" and decodes the rest as FileUriToPath does, then drops the '/' before
// a leading "X:" and turns every '/' into '\'. Text without the scheme keeps its escapes as they
// are. Relative paths stay relative.
std::wstring MediaUriToPath(std::wstring_view text);

}  // namespace HalvotraWindows
