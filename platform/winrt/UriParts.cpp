#include "platform/winrt/UriParts.h"

#include "common/Text.h"

namespace winrt::Windows::Foundation {

namespace {

bool IsAsciiLetter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}
bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

std::wstring AsciiLower(std::wstring_view text) {
    std::wstring out(text);
    for (auto& c : out) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return out;
}

int32_t DefaultPort(std::wstring_view scheme) {
    if (scheme == L"http" || scheme == L"ws") return 80;
    if (scheme == L"https" || scheme == L"wss") return 443;
    if (scheme == L"ftp") return 21;
    return -1;
}

// host[:port], the host possibly an IPv6 literal in brackets.
bool SplitHostPort(std::wstring_view hostPort, UriParts& parts) {
    std::wstring_view host = hostPort;
    std::wstring_view port;
    if (!hostPort.empty() && hostPort.front() == L'[') {
        const size_t close = hostPort.find(L']');
        if (close == std::wstring_view::npos) return false;
        host = hostPort.substr(0, close + 1);
        std::wstring_view rest = hostPort.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != L':') return false;
            port = rest.substr(1);
        }
    } else if (const size_t colon = hostPort.rfind(L':'); colon != std::wstring_view::npos) {
        host = hostPort.substr(0, colon);
        port = hostPort.substr(colon + 1);
    }
    parts.host = AsciiLower(host);
    if (port.empty()) {
        parts.port = DefaultPort(parts.scheme);
        return true;
    }
    if (port.size() > 5) return false;
    int32_t value = 0;
    for (wchar_t c : port) {
        if (!IsDigit(c)) return false;
        value = value * 10 + (c - L'0');
    }
    if (value > 65535) return false;
    parts.port = value;
    return true;
}

// RFC 3986's removal of "." and ".." segments from a path.
std::wstring RemoveDotSegments(std::wstring_view input) {
    std::wstring output;
    const auto dropLastSegment = [&output] {
        const size_t slash = output.rfind(L'/');
        output.erase(slash == std::wstring::npos ? 0 : slash);
    };
    while (!input.empty()) {
        if (input.starts_with(L"../")) {
            input.remove_prefix(3);
        } else if (input.starts_with(L"./")) {
            input.remove_prefix(2);
        } else if (input.starts_with(L"/./")) {
            input.remove_prefix(2);
        } else if (input == L"/.") {
            input = L"/";
        } else if (input.starts_with(L"/../")) {
            input.remove_prefix(3);
            dropLastSegment();
        } else if (input == L"/..") {
            input = L"/";
            dropLastSegment();
        } else if (input == L"." || input == L"..") {
            input = {};
        } else {
            const size_t next = input.find(L'/', 1);
            const size_t take = next == std::wstring_view::npos ? input.size() : next;
            output += input.substr(0, take);
            input.remove_prefix(take);
        }
    }
    return output;
}

// True when the reference starts with a scheme and ':' (before any '/', '?' or '#').
bool HasScheme(std::wstring_view reference) {
    const size_t colon = reference.find(L':');
    if (colon == std::wstring_view::npos || colon == 0 || !IsAsciiLetter(reference[0])) {
        return false;
    }
    for (size_t i = 1; i < colon; ++i) {
        const wchar_t c = reference[i];
        if (!IsAsciiLetter(c) && !IsDigit(c) && c != L'+' && c != L'-' && c != L'.') return false;
    }
    return true;
}

}  // namespace

std::wstring ResolveReference(const UriParts& base, std::wstring_view reference) {
    if (HasScheme(reference)) return std::wstring(reference);
    if (const size_t hash = reference.find(L'#'); hash != std::wstring_view::npos) {
        reference = reference.substr(0, hash);
    }
    if (reference.starts_with(L"//")) return base.scheme + L":" + std::wstring(reference);

    std::wstring text = base.scheme + L":";
    if (base.hasAuthority) {
        text += L"//";
        if (!base.userInfo.empty()) text += base.userInfo + L"@";
        text += base.host;
        if (base.port != DefaultPort(base.scheme)) text += L":" + std::to_wstring(base.port);
    }
    std::wstring_view path = reference;
    std::wstring_view query;
    if (const size_t question = reference.find(L'?'); question != std::wstring_view::npos) {
        path = reference.substr(0, question);
        query = reference.substr(question);
    }
    if (path.empty()) return text + base.path + std::wstring(query.empty() ? base.query : query);
    if (path.front() == L'/') return text + RemoveDotSegments(path) + std::wstring(query);
    const size_t slash = base.path.rfind(L'/');
    const std::wstring merged =
        (slash == std::wstring::npos ? std::wstring(base.hasAuthority ? L"/" : L"")
                                     : base.path.substr(0, slash + 1)) +
        std::wstring(path);
    return text + RemoveDotSegments(merged) + std::wstring(query);
}

std::optional<UriParts> ParseAbsoluteUri(std::wstring_view text) {
    for (wchar_t c : text) {
        if (c < 0x20 || c == 0x7F) return std::nullopt;
    }
    const size_t colon = text.find(L':');
    if (colon == std::wstring_view::npos || colon == 0 || !IsAsciiLetter(text[0])) {
        return std::nullopt;
    }
    for (size_t i = 1; i < colon; ++i) {
        const wchar_t c = text[i];
        if (!IsAsciiLetter(c) && !IsDigit(c) && c != L'+' && c != L'-' && c != L'.') {
            return std::nullopt;
        }
    }
    UriParts parts;
    parts.scheme = AsciiLower(text.substr(0, colon));
    std::wstring_view rest = text.substr(colon + 1);

    if (const size_t hash = rest.find(L'#'); hash != std::wstring_view::npos) {
        parts.fragment = rest.substr(hash);
        rest = rest.substr(0, hash);
    }
    if (const size_t question = rest.find(L'?'); question != std::wstring_view::npos) {
        parts.query = rest.substr(question);
        rest = rest.substr(0, question);
    }
    if (rest.starts_with(L"//")) {
        parts.hasAuthority = true;
        rest.remove_prefix(2);
        const size_t slash = rest.find(L'/');
        std::wstring_view authority = rest.substr(0, slash);
        rest = slash == std::wstring_view::npos ? std::wstring_view() : rest.substr(slash);
        if (authority.find_first_of(L" \\") != std::wstring_view::npos) return std::nullopt;
        if (const size_t at = authority.rfind(L'@'); at != std::wstring_view::npos) {
            parts.userInfo = authority.substr(0, at);
            authority = authority.substr(at + 1);
        }
        if (!SplitHostPort(authority, parts)) return std::nullopt;
        if (parts.host.empty() && (parts.scheme == L"http" || parts.scheme == L"https")) {
            return std::nullopt;
        }
        parts.path = rest.empty() ? std::wstring(L"/") : std::wstring(rest);
    } else {
        if (parts.scheme == L"http" || parts.scheme == L"https") return std::nullopt;
        parts.port = DefaultPort(parts.scheme);
        parts.path = rest;
    }
    return parts;
}

std::wstring EscapeForRequest(std::wstring_view pathAndQuery) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string utf8 = HalvotraWindows::WideToUtf8(pathAndQuery);
    std::wstring out;
    out.reserve(utf8.size());
    for (unsigned char c : utf8) {
        const bool escape = c >= 0x80 || c == ' ' || c == '"' || c == '<' || c == '>' ||
                            c == '\\' || c == '^' || c == '`' || c == '{' || c == '|' || c == '}';
        if (escape) {
            out += L'%';
            out += static_cast<wchar_t>(kHex[c >> 4]);
            out += static_cast<wchar_t>(kHex[c & 15]);
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
    return out;
}

}  // namespace winrt::Windows::Foundation
