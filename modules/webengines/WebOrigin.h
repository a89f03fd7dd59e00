#pragma once
// Which page may use camera and microphone without a prompt. No Windows header: a pure rule.
#include <string_view>

namespace HalvotraWindows {

// Whether uri is origin itself or lies under it ("<origin>/..."): a longer host or a port fails.
bool IsUnderOrigin(std::wstring_view uri, std::wstring_view origin) noexcept;

// Whether both URLs are absolute with a host and have the same origin: scheme and host (both
// compared without case) and port (the scheme's default when none is written). URLs without a
// host (about:, data:, file:) have no origin that could match.
bool SameWebOrigin(std::wstring_view a, std::wstring_view b) noexcept;

}  // namespace HalvotraWindows
