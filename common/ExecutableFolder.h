#pragma once
// The folder of the running executable, whatever the length of its path.
#include <string>

namespace HalvotraWindows {

// The executable's full path cut before its last '\' or '/'; empty when the path cannot be had
// or holds no separator.
std::wstring ExecutableFolder();

}  // namespace HalvotraWindows
