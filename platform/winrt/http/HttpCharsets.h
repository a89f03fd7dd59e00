#pragma once
// Which Windows code page decodes a charset named in a Content-Type. No Windows header: a pure
// rule over the charset names that Windows knows.
#include <cstdint>
#include <optional>
#include <string_view>

namespace winrt::Windows::Web::Http {

// The code page for a charset name, its ASCII letters compared without regard to case; nothing
// for a name Windows has no code page for. UTF-16 names give 1200 (little-endian) and 1201
// (big-endian), which are decoded without the system's converter.
std::optional<uint32_t> CodePageOfCharset(std::wstring_view name);

}  // namespace winrt::Windows::Web::Http
