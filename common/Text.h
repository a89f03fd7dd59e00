#pragma once
// UTF-8 <-> UTF-16 conversion that never fails: an ill-formed sequence or an unpaired surrogate
// becomes U+FFFD. No Windows header, so pure rules can use it anywhere.
#include <string>
#include <string_view>

namespace HalvotraWindows {

std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

// Appends the UTF-8 encoding of one code point (U+FFFD for surrogates and values past U+10FFFF).
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace HalvotraWindows
