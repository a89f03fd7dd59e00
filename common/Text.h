#pragma once
// UTF-8 <-> UTF-16 conversion that never fails: an ill-formed sequence or an unpaired surrogate
// becomes U+FFFD. No Windows header, so pure rules can use it anywhere.
#include <string>
#include <string_view>

namespace HalvotraWindows {

std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsWellFormedUtf8(std::string_view utf8);
// The bytes with each ill-formed sequence replaced by U+FFFD: the same text as a round trip
// through UTF-16 gives, without the UTF-16 copy.
std::string ToWellFormedUtf8(std::string_view utf8);

// Appends the UTF-8 encoding of one code point (U+FFFD for surrogates and values past U+10FFFF).
void AppendUtf8(std::string& out, char32_t codePoint);

// Case folding for keywords, protocol names and header names, the same under every locale: only
// 'A' to 'Z' change; every other unit, non-ASCII letters included, stays as it is.
std::string AsciiLower(std::string_view text);
std::wstring AsciiLower(std::wstring_view text);
// Whether the two texts are equal once both are AsciiLower'd.
bool AsciiEqualIgnoringCase(std::string_view a, std::string_view b);
bool AsciiEqualIgnoringCase(std::wstring_view a, std::wstring_view b);

}  // namespace HalvotraWindows
