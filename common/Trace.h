#pragma once
// A trace of failures the program swallows on purpose (nothing reaches JavaScript or the user),
// so a developer can see them in a debugger or DebugView. No Windows header.
#include <string_view>

namespace HalvotraWindows {

// Writes "Halvotra: <where>: <what>" to the debug output.
void Trace(std::string_view where, std::string_view what) noexcept;
// The same for a failure code (an HRESULT or a Win32 error), shown in hex.
void TraceCode(std::string_view where, unsigned long code) noexcept;
// Traces the exception being handled (call inside a catch block): its message where it has one.
void TraceCurrentException(std::string_view where) noexcept;

}  // namespace HalvotraWindows
