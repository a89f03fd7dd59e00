/*
 * Maps a file's extension to a MIME type through a fixed table keyed by lower-case extensions.
 * MimeTypeForPath cuts a Windows path down to its last name, drops any stream suffix after ':',
 * and takes the text after the last dot. MimeTypeForExtension folds A to Z to lower case before
 * the lookup. Every miss along the way ends in application/octet-stream.
 */
#include "modules/storage/files/MimeTable.h"

#include <unordered_map>

#include "common/PathText.h"

namespace HalvotraWindows {

namespace {

constexpr const char* kDefaultMimeType = "application/octet-stream";

const std::unordered_map<std::wstring, std::string>& MimeTypeTable() {
    // A function-local static: built once on first use, safely across threads, then read-only.
    static const std::unordered_map<std::wstring, std::string> table = {
        {L"pdf", "application/pdf"},
        {L"doc", "application/msword"},
        {L"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {L"xls", "application/vnd.ms-excel"},
        {L"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {L"ppt", "application/vnd.ms-powerpoint"},
        {L"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {L"txt", "text/plain"},
        {L"rtf", "application/rtf"},
        {L"csv", "text/csv"},
        {L"json", "application/json"},
        {L"xml", "application/xml"},
        {L"zip", "application/zip"},
        {L"gz", "application/gzip"},
        {L"tar", "application/x-tar"},
        {L"png", "image/png"},
        {L"jpg", "image/jpeg"},
        {L"jpeg", "image/jpeg"},
        {L"gif", "image/gif"},
        {L"webp", "image/webp"},
        {L"heic", "image/heic"},
        {L"bmp", "image/bmp"},
        {L"tiff", "image/tiff"},
        {L"svg", "image/svg+xml"},
        {L"mp4", "video/mp4"},
        {L"mov", "video/quicktime"},
        {L"m4v", "video/x-m4v"},
        {L"avi", "video/x-msvideo"},
        {L"mkv", "video/x-matroska"},
        {L"webm", "video/webm"},
        {L"mp3", "audio/mpeg"},
        {L"m4a", "audio/mp4"},
        {L"aac", "audio/aac"},
        {L"wav", "audio/wav"},
        {L"ogg", "audio/ogg"},
    };
    return table;
}

bool IsAsciiLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// Length of the root: "X:" with its separators, or "\\server\share" with its separators.
size_t RootLength(std::wstring_view path) {
    // For example, "\\srv\share\a.pdf" gives 12, which stops just before "a.pdf". "C:\x" gives 3
    // and "C:a.pdf" gives 2. Leading separators are skipped in every case, so "\a" gives 1.
    size_t i = 0;
    if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) {
        // Network path: skip the leading separators, the server name and the share name.
        i = 2;
        for (int part = 0; part < 2; ++part) {
            while (i < path.size() && !IsPathSeparator(path[i])) ++i;
            // Separators are skipped after the server name only; those after the share name are
            // skipped by the final loop.
            if (part == 0) {
                while (i < path.size() && IsPathSeparator(path[i])) ++i;
            }
        }
    } else if (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == L':') {
        i = 2;
    }
    while (i < path.size() && IsPathSeparator(path[i])) ++i;
    return i;
}

}  // namespace

std::string MimeTypeForExtension(std::wstring extension) {
    // Only ASCII A to Z are folded; every other character is kept as it is, so it matches only an
    // identical table key.
    for (wchar_t& c : extension) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    const auto& table = MimeTypeTable();
    const auto it = table.find(extension);
    return it == table.end() ? kDefaultMimeType : it->second;
}

std::string MimeTypeForPath(std::wstring_view path) {
    // Removing the root first keeps a drive's colon from being read as a stream separator; without
    // it, "C:a.pdf" would be cut to "C". A bare share such as "\\srv\share" leaves an empty name
    // and the default type.
    std::wstring_view name = path.substr(RootLength(path));
    for (size_t i = name.size(); i > 0; --i) {
        if (IsPathSeparator(name[i - 1])) {
            name.remove_prefix(i);
            break;
        }
    }
    // An alternate data stream's name takes no part.
    if (const size_t colon = name.find(L':'); colon != std::wstring_view::npos) {
        name = name.substr(0, colon);
    }
    if (name.empty() || name == L"." || name == L"..") return kDefaultMimeType;
    const size_t dot = name.rfind(L'.');
    // A single leading dot, as in ".gitignore", is not an extension. The last dot wins, so
    // "a.tar.gz" gives application/gzip, and "name." gives the default through the empty-extension
    // check.
    if (dot == std::wstring_view::npos || dot == 0) return kDefaultMimeType;
    const std::wstring_view extension = name.substr(dot + 1);
    if (extension.empty()) return kDefaultMimeType;
    return MimeTypeForExtension(std::wstring(extension));
}

}  // namespace HalvotraWindows
