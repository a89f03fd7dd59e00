#pragma once
// File names made from a freshly created GUID, so that two files written at once never collide.
#include <string>

namespace HalvotraWindows {

// Sixteen upper-case hexadecimal digits: the GUID's first field as eight digits, its second and
// third as four each. Throws HResultFailure when no GUID can be created.
std::wstring GuidHex16();

// GuidHex16() followed by the first two bytes of the GUID's last field: twenty digits.
std::wstring GuidHex20();

}  // namespace HalvotraWindows
