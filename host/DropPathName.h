#pragma once
// The display name of a dropped path. No Windows header: the rule is pure.
#include <string_view>

namespace HalvotraWindows {

// The text after the path's last "\" or "/"; the whole path when it has neither (so a path that
// ends in a separator has an empty name).
std::wstring_view DropPathName(std::wstring_view path) noexcept;

}  // namespace HalvotraWindows
