#pragma once
// The name a picked or dropped file is reported under. No Windows header: the rule is pure.
#include <string_view>

namespace HalvotraWindows {

// The text after the path's last "\" or "/"; the whole path when it has neither. Unlike
// LastPathComponent, trailing separators are not skipped: a path that ends in one has an empty
// name ("C:\folder\" names nothing, where LastPathComponent gives "folder").
std::wstring_view NameAfterLastSeparator(std::wstring_view path) noexcept;

}  // namespace HalvotraWindows
