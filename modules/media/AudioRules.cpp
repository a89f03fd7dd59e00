#include "modules/media/AudioRules.h"

#include <limits>

namespace HalvotraWindows {

bool StartsWithHttp(std::string_view utf8) {
    return utf8.size() >= 4 && utf8.substr(0, 4) == "http";
}

int64_t SecondsToTicks(double seconds) {
    const double ticks = seconds * 10'000'000.0;
    // 2^63 is exact as a double; every double below it converts without overflow.
    constexpr double kLimit = 9223372036854775808.0;
    if (!(ticks >= -kLimit && ticks < kLimit)) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(ticks);
}

double TicksToMs(int64_t ticks) {
    return static_cast<double>(ticks) / 10000.0;
}

}  // namespace HalvotraWindows
