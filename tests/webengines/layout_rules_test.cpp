// The pure placement and origin rules of the two browsers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "modules/webengines/WebOrigin.h"
#include "modules/webengines/WebViewLayout.h"

namespace HalvotraWindows {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(WebViewLayout, BandsScaleAndTruncateTowardZero) {
    const struct {
        double dips, scale;
        int32_t pixels;
    } cases[] = {
        {33.5, 1.5, 50}, {40, 1.5, 60},  {30.5, 1.25, 38}, {20, 1.25, 25}, {-30.5, 1.25, -38},
        {0.99, 1.0, 0},  {kNaN, 1.5, 0}, {3e9, 1.0, 0},    {-3e9, 1.0, 0}, {1e308, 10.0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ScaleBand(c.dips, c.scale), c.pixels) << c.dips;
}

TEST(WebViewLayout, EngineBoundsTakeTheBottomBandFirstAndIgnoreBandsThatDoNotFit) {
    const PixelRect client{0, 0, 1200, 900};
    const struct {
        const char* what;
        double top, bottom;
        PixelRect expected;
    } cases[] = {
        {"144 DPI example", 33.5, 40, {0, 50, 1200, 840}},
        {"no bands", 0, 0, client},
        {"bottom equal to the height is ignored", 10, 600, {0, 15, 1200, 900}},
        {"top that no longer fits after the bottom", 400, 300, {0, 0, 1200, 450}},
        {"top one pixel short of what is left", 299, 300, {0, 448, 1200, 450}},
        {"negative bands are ignored", -10, -20, client},
        {"not a number is ignored", kNaN, kNaN, client},
        {"too large to fit is ignored", 1e12, 1e12, client},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EngineVideoBounds(client, 1.5, c.top, c.bottom), c.expected) << c.what;
    }
}

TEST(WebViewLayout, MeetingPlacementKeepsAtLeastOnePixel) {
    const PixelRect client{0, 0, 1000, 800};
    const struct {
        const char* what;
        PixelRect client;
        double top, bottom;
        MeetPlacement expected;
    } cases[] = {
        {"120 DPI example", client, 20, 30.5, {0, 25, 1000, 737}},
        {"bands larger than the client", client, 500, 500, {0, 625, 1000, 1}},
        {"negative band moves the edge out", client, -8, 0, {0, -10, 1000, 810}},
        {"empty client", {0, 0, 0, 0}, 0, 0, {0, 0, 1, 1}},
        {"bands that do not fit count as zero", client, kNaN, 1e12, {0, 0, 1000, 800}},
    };
    for (const auto& c : cases) {
        const MeetPlacement placement = MeetFullPlacement(c.client, 1.25, c.top, c.bottom);
        EXPECT_EQ(placement, c.expected) << c.what << ": " << placement.x << "," << placement.y
                                         << " " << placement.width << "x" << placement.height;
    }
}

TEST(WebOrigin, EngineOriginIsTheOriginItselfOrAPathUnderIt) {
    const wchar_t* origin = L"https://engine.example";
    const struct {
        const wchar_t* uri;
        bool under;
    } cases[] = {
        {L"https://engine.example", true},
        {L"https://engine.example/", true},
        {L"https://engine.example/index.html?x#y", true},
        {L"https://engine.example.evil.com/", false},
        {L"https://engine.examples/", false},
        {L"https://engine.example:8443/", false},
        {L"http://engine.example/", false},
        {L"https://engine.exampl", false},
        {L"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsUnderOrigin(c.uri, origin), c.under) << c.uri;
}

TEST(WebOrigin, SameOriginComparesSchemeHostAndEffectivePort) {
    const wchar_t* meeting = L"https://meet.example.com/room/42?pw=1";
    const struct {
        const wchar_t* uri;
        bool same;
    } cases[] = {
        {L"https://meet.example.com/", true},
        {L"HTTPS://MEET.EXAMPLE.COM:443/other", true},
        {L"https://meet.example.com:8443/", false},
        {L"http://meet.example.com/", false},
        {L"https://evil.example.com/", false},
        {L"https://meet.example.com.evil.net/", false},
        {L"https://user@meet.example.com/", true},
        {L"about:blank", false},
        {L"not a url", false},
        {L"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SameWebOrigin(c.uri, meeting), c.same) << c.uri;
    // Pages without a host have no origin that could match, not even their own.
    EXPECT_FALSE(SameWebOrigin(L"file:///C:/meeting.html", L"file:///C:/meeting.html"));
    EXPECT_FALSE(SameWebOrigin(L"data:text/html,x", L"data:text/html,x"));
    EXPECT_FALSE(SameWebOrigin(L"https://meet.example.com/", L""));
}

}  // namespace
}  // namespace HalvotraWindows
