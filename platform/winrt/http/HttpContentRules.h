#pragma once
// What a server says about a body, read from the text it sends: the content headers of the raw
// header block, the announced length, the charset that Content-Type names, and the body as text.
// No Windows header: pure rules over what comes from the network.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace winrt::Windows::Web::Http {

// Whether a response header describes the body (Content-*, Expires, Last-Modified, Allow; any
// letter case) and so belongs with the content rather than the response.
bool IsContentHeader(std::wstring_view name);

// The content headers of a raw header block (a status line, then "Name: value" lines, each ending
// with CRLF), in the order they came, each value without the spaces and tabs before it. A line
// without ':' or with nothing before it is no header.
std::vector<std::pair<std::wstring, std::wstring>> ContentHeaderLines(std::wstring_view rawHeaders);

enum class ContentLengthStatus {
    Valid,
    Invalid,   // no digit, or a character other than a digit between the spaces and tabs
    TooLarge,  // the digits read so far, from the left, pass the limit
};
struct ContentLength {
    ContentLengthStatus status = ContentLengthStatus::Invalid;
    uint64_t value = 0;  // Valid: the length
};
// A Content-Length value: decimal digits, with spaces and tabs around them. Read from the left,
// whichever fault comes first decides the status.
ContentLength ReadContentLength(std::wstring_view text, uint64_t limit);

// The charset parameter of a Content-Type value, lower-case, without the spaces, tabs and quotes
// around it; empty when there is none.
std::wstring CharsetOfContentType(std::wstring_view contentType);

// Converts bytes in a Windows code page other than UTF-8 and UTF-16; nothing when it cannot.
using CodePageDecoder = std::optional<std::wstring> (*)(uint32_t codePage, std::string_view bytes);

// A body as text. A byte-order mark (UTF-8, UTF-16 of either order) wins over the charset; with
// none, the charset decides, and no charset means UTF-8. UTF-8 and UTF-16 are decoded here, an
// ill-formed sequence or an unpaired surrogate becoming U+FFFD (a last odd byte of UTF-16 is
// dropped); other code pages go to fromCodePage, which an empty body never reaches. Nothing when
// the charset has no code page or fromCodePage cannot convert.
std::optional<std::wstring> DecodeBodyText(std::string_view body, std::wstring_view charset,
                                           CodePageDecoder fromCodePage);

}  // namespace winrt::Windows::Web::Http
