#pragma once
// The audio module's small rules on text and time. Pure functions; no Windows header.
#include <cstdint>
#include <string_view>

namespace HalvotraWindows {

// True when the text has at least four bytes and the first four are exactly "http"
// (case-sensitive; nothing after them is looked at).
bool StartsWithHttp(std::string_view utf8);

// Seconds as a count of 100-nanosecond ticks, truncated toward zero. A value whose tick count
// lies outside the signed 64-bit range (NaN and the infinities included) gives the smallest
// signed 64-bit value, as the processor's own conversion does.
int64_t SecondsToTicks(double seconds);

// Ticks as milliseconds, fractions kept.
double TicksToMs(int64_t ticks);

}  // namespace HalvotraWindows
