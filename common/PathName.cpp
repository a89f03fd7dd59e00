#include "common/PathName.h"

namespace HalvotraWindows {

std::wstring_view NameAfterLastSeparator(std::wstring_view path) noexcept {
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring_view::npos ? path : path.substr(separator + 1);
}

}  // namespace HalvotraWindows
