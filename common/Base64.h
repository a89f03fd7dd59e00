#pragma once
// Base64 with the standard alphabet and '=' padding (RFC 4648, section 4). No Windows header.
//
// The decoder accepts only the canonical form, the one Base64Encode produces:
//   - the length is a multiple of 4 (so padding is never optional);
//   - every character is in the alphabet A-Z a-z 0-9 + / except for '=' padding;
//   - '=' appears only as the last one or two characters ("x===" and "====" are refused);
//   - the bits the padding leaves over are zero ("QR==" is refused, "QQ==" is accepted);
//   - nothing else: no white space, no line breaks, no URL-safe '-' or '_'.
// The empty text decodes to no bytes. On refusal `out` is left empty.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace HalvotraWindows {

std::string Base64Encode(const uint8_t* data, size_t size);
std::wstring Base64EncodeWide(const uint8_t* data, size_t size);
// Writes exactly Base64EncodedLength(size) characters at `out`; no terminating NUL.
void Base64EncodeTo(const uint8_t* data, size_t size, char* out);

bool Base64Decode(std::string_view text, std::vector<uint8_t>& out);
// Same rules; any UTF-16 unit above 0xFF is outside the alphabet.
bool Base64Decode(std::wstring_view text, std::vector<uint8_t>& out);
// Same rules, decoding over the text's own storage, so that no second copy of the data is made:
// on success `text` holds the bytes, on refusal it is emptied.
bool Base64DecodeInPlace(std::string& text);

// On CPUs with SSSE3 the codec takes vector paths; the results are the same either way.
// For tests: turns the vector paths off (false) or back on (true, the default) so that both
// paths can be checked against the same cases.
void SetBase64SimdEnabledForTesting(bool enabled);
// Whether this CPU can take the vector paths.
bool Base64SimdAvailable();

// Number of characters Base64Encode produces for `size` bytes.
constexpr size_t Base64EncodedLength(size_t size) {
    return (size + 2) / 3 * 4;
}

}  // namespace HalvotraWindows
