/*
 * Reads what a response says about its body: it picks the body-describing headers out of a raw
 * header block, parses a Content-Length against a caller's limit, pulls the charset out of a
 * Content-Type value and turns body bytes into wide text. The functions share no state.
 * CharsetOfContentType's result is the form DecodeBodyText expects, and DecodeBodyText maps that
 * name through CodePageOfCharset.
 */
#include "platform/winrt/http/HttpContentRules.h"

#include "common/Text.h"
#include "platform/winrt/http/HttpCharsets.h"

namespace winrt::Windows::Web::Http {

namespace {

using HalvotraWindows::AsciiEqualIgnoringCase;

// Code pages that DecodeBodyText decodes itself rather than passing to fromCodePage.
constexpr uint32_t kUtf8CodePage = 65001;
constexpr uint32_t kUtf16LittleEndianCodePage = 1200;
constexpr uint32_t kUtf16BigEndianCodePage = 1201;

// Strips spaces, tabs and double quotes from both ends, then lower-cases ASCII, so ` "UTF-8" `
// becomes `utf-8`; text made only of those characters gives an empty string.
std::wstring TrimmedLower(std::wstring_view text) {
    const size_t first = text.find_first_not_of(L" \t\"");
    if (first == std::wstring_view::npos) return {};
    const size_t last = text.find_last_not_of(L" \t\"");
    return HalvotraWindows::AsciiLower(text.substr(first, last - first + 1));
}

// Each pair of bytes makes one code unit, and a last odd byte is dropped by the halving; 0x41 0x00
// read little-endian, or 0x00 0x41 read big-endian, both give L'A'.
std::wstring DecodeUtf16(std::string_view bytes, bool bigEndian) {
    std::wstring text(bytes.size() / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        const auto first = static_cast<unsigned char>(bytes[2 * i]);
        const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        text[i] = static_cast<wchar_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    }
    // Round-trip through UTF-8 so unpaired surrogates become U+FFFD like every other decoding.
    return HalvotraWindows::Utf8ToWide(HalvotraWindows::WideToUtf8(text));
}

}  // namespace

bool IsContentHeader(std::wstring_view name) {
    // The length test keeps the prefix comparison to exactly eight characters, so "Content" alone
    // is no content header.
    return (name.size() >= 8 && AsciiEqualIgnoringCase(name.substr(0, 8), L"Content-")) ||
           AsciiEqualIgnoringCase(name, L"Expires") ||
           AsciiEqualIgnoringCase(name, L"Last-Modified") || AsciiEqualIgnoringCase(name, L"Allow");
}

std::vector<std::pair<std::wstring, std::wstring>> ContentHeaderLines(std::wstring_view raw) {
    std::vector<std::pair<std::wstring, std::wstring>> headers;
    // With no CRLF at all there is no header line and the result is empty.
    size_t start = raw.find(L"\r\n");  // skip the status line
    // The bound stops the loop when a CRLF ends the text; the blank line before it has no ':' and
    // is skipped.
    while (start != std::wstring_view::npos && start + 2 < raw.size()) {
        start += 2;
        const size_t end = raw.find(L"\r\n", start);
        const std::wstring_view line =
            raw.substr(start, end == std::wstring_view::npos ? end : end - start);
        const size_t colon = line.find(L':');
        if (colon != std::wstring_view::npos && colon > 0) {
            const std::wstring_view name = line.substr(0, colon);
            size_t valueStart = colon + 1;
            while (valueStart < line.size() &&
                   (line[valueStart] == L' ' || line[valueStart] == L'\t')) {
                ++valueStart;
            }
            if (IsContentHeader(name)) headers.emplace_back(name, line.substr(valueStart));
        }
        // After the last line, end is npos and the loop ends.
        start = end;
    }
    return headers;
}

ContentLength ReadContentLength(std::wstring_view text, uint64_t limit) {
    const size_t first = text.find_first_not_of(L" \t");
    const size_t last = text.find_last_not_of(L" \t");
    if (first == std::wstring_view::npos) return {ContentLengthStatus::Invalid, 0};
    uint64_t value = 0;
    for (size_t i = first; i <= last; ++i) {
        const wchar_t c = text[i];
        if (c < L'0' || c > L'9') return {ContentLengthStatus::Invalid, 0};
        const auto digit = static_cast<uint64_t>(c - L'0');
        // value * 10 + digit > limit, asked without overflowing.
        if (digit > limit || value > (limit - digit) / 10)
            return {ContentLengthStatus::TooLarge, 0};
        // The test above keeps this below the limit: with limit 100, value 10 and digit 1, (100 -
        // 1) / 10 is 9, so 101 is TooLarge, while digit 0 gives 10, not above 10, and 100 passes.
        value = value * 10 + digit;
    }
    return {ContentLengthStatus::Valid, value};
}

std::wstring CharsetOfContentType(std::wstring_view contentType) {
    size_t start = contentType.find(L';');
    while (start != std::wstring_view::npos) {
        const size_t end = contentType.find(L';', start + 1);
        // When no ';' follows, end is npos and substr keeps the rest of the text. A parameter
        // without '=' is passed over, and the first charset found wins.
        const std::wstring_view parameter = contentType.substr(start + 1, end - start - 1);
        const size_t equals = parameter.find(L'=');
        if (equals != std::wstring_view::npos &&
            TrimmedLower(parameter.substr(0, equals)) == L"charset") {
            return TrimmedLower(parameter.substr(equals + 1));
        }
        start = end;
    }
    return {};
}

std::optional<std::wstring> DecodeBodyText(std::string_view body, std::wstring_view charset,
                                           CodePageDecoder fromCodePage) {
    // A byte-order mark is checked before the charset and is left out of the decoded text.
    if (body.starts_with("\xEF\xBB\xBF")) return HalvotraWindows::Utf8ToWide(body.substr(3));
    if (body.starts_with("\xFF\xFE")) return DecodeUtf16(body.substr(2), false);
    if (body.starts_with("\xFE\xFF")) return DecodeUtf16(body.substr(2), true);
    const std::optional<uint32_t> codePage =
        charset.empty() ? std::optional<uint32_t>(kUtf8CodePage) : CodePageOfCharset(charset);
    if (!codePage) return std::nullopt;
    if (*codePage == kUtf8CodePage) return HalvotraWindows::Utf8ToWide(body);
    if (*codePage == kUtf16LittleEndianCodePage) return DecodeUtf16(body, false);
    if (*codePage == kUtf16BigEndianCodePage) return DecodeUtf16(body, true);
    if (body.empty()) return std::wstring();
    return fromCodePage(*codePage, body);
}

}  // namespace winrt::Windows::Web::Http
