#include "modules/storage/files/PathRules.h"

#include <cwctype>

#include "common/Text.h"

namespace HalvotraWindows {

namespace {

constexpr std::wstring_view kFileScheme = L"file://";

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

bool IsHighSurrogate(wchar_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(wchar_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

void AppendEscapedByte(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
}

// The one decoder of file URL text: '%' with two hexadecimal digits stands for a byte, and
// consecutive escapes form one run read as UTF-8 (an ill-formed run gives U+FFFD), so that a
// character spread over several escapes becomes one; '%' without two digits stays. A literal '/'
// becomes literalSlash; an escaped one stays '/'.
std::wstring DecodeEscapes(std::wstring_view text, wchar_t literalSlash) {
    std::wstring path;
    path.reserve(text.size());
    std::string run;
    auto flushRun = [&] {
        if (run.empty()) return;
        path += Utf8ToWide(run);
        run.clear();
    };
    size_t i = 0;
    while (i < text.size()) {
        const wchar_t c = text[i];
        if (c == L'%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            run.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 3;
            continue;
        }
        flushRun();
        path.push_back(c == L'/' ? literalSlash : c);
        ++i;
    }
    flushRun();
    return path;
}

}  // namespace

bool HasFileScheme(std::wstring_view text) {
    return text.starts_with(kFileScheme);
}

std::wstring FileUriToPath(std::wstring_view text) {
    if (!HasFileScheme(text)) return std::wstring(text);
    text.remove_prefix(kFileScheme.size());
    if (!text.empty() && text.front() == L'/') text.remove_prefix(1);
    return DecodeEscapes(text, L'\\');
}

std::string PathToFileUri(std::wstring_view path) {
    std::string uri = "file:///";
    uri.reserve(uri.size() + path.size() * 3);
    for (size_t i = 0; i < path.size(); ++i) {
        const wchar_t c = path[i];
        if (c == L'\\') {
            uri.push_back('/');
        } else if (c == L' ' || c == L'%' || c == L'#') {
            // '%' would start an escape and '#' a fragment: both must stay part of the name.
            AppendEscapedByte(uri, static_cast<unsigned char>(c));
        } else if (c < 0x80) {
            uri.push_back(static_cast<char>(c));
        } else {
            char32_t cp = static_cast<char32_t>(c);
            if (IsHighSurrogate(c) && i + 1 < path.size() && IsLowSurrogate(path[i + 1])) {
                cp =
                    0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(path[i + 1]) - 0xDC00);
                ++i;
            }
            std::string bytes;
            AppendUtf8(bytes, cp);  // an unpaired surrogate becomes U+FFFD here
            for (char b : bytes) AppendEscapedByte(uri, static_cast<unsigned char>(b));
        }
    }
    return uri;
}

std::wstring NormalizeFsPath(std::string_view utf8) {
    return MediaUriToPath(Utf8ToWide(utf8));
}

std::wstring MediaUriToPath(std::wstring_view text) {
    // A URL is decoded as FileUriToPath decodes it, so that every URL PathToFileUri hands out
    // leads back to its file; text without the scheme is a path already and keeps every '%'.
    std::wstring path = HasFileScheme(text) ? DecodeEscapes(text.substr(kFileScheme.size()), L'/')
                                            : std::wstring(text);
    if (path.size() >= 3 && path[0] == L'/' && std::iswalpha(static_cast<wint_t>(path[1])) &&
        path[2] == L':') {
        path.erase(0, 1);
    }
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
    }
    return path;
}

}  // namespace HalvotraWindows
