#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "modules/media/AudioRules.h"

namespace HalvotraWindows {
namespace {

TEST(AudioRules, StartsWithHttp) {
    const struct {
        std::string text;
        bool expected;
    } cases[] = {
        {"http://127.0.0.1/a.m4a", true},
        {"https://example.org/a.mp3", true},
        {"http", true},
        {"httpfoo", true},
        {"HTTP://example.org/a.mp3", false},
        {"Http://example.org", false},
        {"htt", false},
        {"", false},
        {"file:///C:/a.m4a", false},
        {"C:\\http\\a.m4a", false},
        {std::string("htt\0p", 5), false},
    };
    for (const auto& c : cases) EXPECT_EQ(StartsWithHttp(c.text), c.expected) << c.text;
}

TEST(AudioRules, SecondsToTicksTruncatesTowardZero) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const struct {
        double seconds;
        int64_t ticks;
    } cases[] = {
        {1.5, 15'000'000},
        {0.0, 0},
        {-0.00000005, 0},
        {0.00000019, 1},
        {-1.25, -12'500'000},
        {1e11, 1'000'000'000'000'000'000},
        {1e12, kMin},
        {-1e12, kMin},
        {std::numeric_limits<double>::quiet_NaN(), kMin},
        {std::numeric_limits<double>::infinity(), kMin},
        {-std::numeric_limits<double>::infinity(), kMin},
    };
    for (const auto& c : cases) EXPECT_EQ(SecondsToTicks(c.seconds), c.ticks) << c.seconds;
}

TEST(AudioRules, TicksToMsKeepsFractions) {
    EXPECT_DOUBLE_EQ(TicksToMs(12'345'678), 1234.5678);
    EXPECT_DOUBLE_EQ(TicksToMs(0), 0.0);
    EXPECT_DOUBLE_EQ(TicksToMs(-10'000), -1.0);
}

}  // namespace
}  // namespace HalvotraWindows
