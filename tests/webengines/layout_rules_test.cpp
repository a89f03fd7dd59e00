// The pure placement and origin rules of the two browsers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "modules/webengines/WebOrigin.h"
#include "modules/webengines/WebViewLayout.h"

namespace HalvotraWindows {
namespace {

// A quiet NaN band value; each rule below expects it to act as zero or to be ignored, never to
// reach a pixel count.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ScaleBand multiplies DIPs by the scale and truncates toward zero. For example, 33.5 × 1.5 =
// 50.25 gives 50, and -30.5 × 1.25 = -38.125 gives -38, not the -39 that flooring would give. A
// product that is NaN or outside int32 gives 0: 3e9 exceeds 2147483647, and 1e308 × 10 overflows
// to infinity.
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

// The expected rects read as left, top, right, bottom. At scale 1.5 the bottom band is cut from
// the client first, and the top band is applied only if it fits in the height that is left. Bands
// of 400 and 300 scale to 600 and 450. That leaves 450 rows, so the 600-row top is dropped. A top
// of 299 scales to 448 (448.5 truncated), which is below 450 and is kept, leaving the strip
// 448..450.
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
    // A bottom band equal to the full height (600 × 1.5 = 900) is dropped while its 15-row top
    // still applies. Negative, NaN and oversized bands leave the client rect as it is.
    for (const auto& c : cases) {
        EXPECT_EQ(EngineVideoBounds(client, 1.5, c.top, c.bottom), c.expected) << c.what;
    }
}

// MeetPlacement is x, y, width, height, and here bands larger than the client are still applied.
// At scale 1.25, 20 and 30.5 become 25 and 38, so the height is 800 - 25 - 38 = 737. Two 625-row
// bands over 800 rows still move y to 625 and leave a height of 1. An empty client yields 1 by 1,
// so neither side drops below one pixel.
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
    // A negative top of -8 scales to -10, which moves y above the client and grows the height to
    // 810. The NaN and 1e12 bands fall back to zero, giving the whole client.
    for (const auto& c : cases) {
        const MeetPlacement placement = MeetFullPlacement(c.client, 1.25, c.top, c.bottom);
        // The fields are streamed one by one so that a mismatch reports the placement actually
        // computed.
        EXPECT_EQ(placement, c.expected) << c.what << ": " << placement.x << "," << placement.y
                                         << " " << placement.width << "x" << placement.height;
    }
}

// As these cases require, IsUnderOrigin accepts the origin string itself or the origin followed by
// '/' and any path, query or fragment. It rejects a longer host (engine.examples,
// engine.example.evil.com), an explicit port, another scheme and a truncated host. The empty URI
// is never under the origin.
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

// SameWebOrigin compares scheme and host regardless of letter case and treats an explicit :443 on
// https as the default port. It ignores user info, path and query. A URI without a parsable host
// never matches.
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
    // An empty second argument fails too, so an unset origin matches nothing.
    EXPECT_FALSE(SameWebOrigin(L"https://meet.example.com/", L""));
}

TEST(WebOrigin, OnlyHttpAndHttpsUrlsWithAHostAreWebPages) {
    const struct {
        const wchar_t* uri;
        bool web;
    } cases[] = {
        {L"https://meet.example.com/room/42?pw=1#x", true},
        {L"HTTP://Meet.Example.com", true},
        {L"http://127.0.0.1:8080/", true},
        {L"https://[::1]/room", true},
        {L"javascript:alert(1)", false},
        {L"javascript://meet.example.com/%0Aalert(1)", false},
        {L"file:///C:/meeting.html", false},
        {L"data:text/html,x", false},
        {L"ftp://files.example.com/", false},
        {L"ws://meet.example.com/", false},
        {L"about:blank", false},
        {L"https:///room", false},
        {L"https:meet.example.com", false},
        {L"meet.example.com/room", false},
        {L" https://meet.example.com/", false},
        {L"https://meet.example.com/\n", false},
        {L"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsWebUrl(c.uri), c.web) << c.uri;
}

// What the application asked for and the browser's navigation starts, in order, then which pages
// have the landing origin.
TEST(WebOrigin, TheLandingOriginIsWhereTheRequestedNavigationLands) {
    // Request and Cancel steps are written with fewer initializers, so their id is
    // value-initialized to 0 and redirected to false. Only Start passes these two fields on.
    struct Step {
        enum { Request, Cancel, Start } kind;
        const wchar_t* uri;
        uint64_t id;
        bool redirected;
    };
    // included lists URIs that must have the landing origin once all steps have run; excluded
    // lists those that must not.
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<const wchar_t*> included;
        std::vector<const wchar_t*> excluded;
    };
    const wchar_t* room = L"https://meet.example.com/room/1";
    const wchar_t* regional = L"https://eu.meet-cdn.example/room/1";
    const wchar_t* stranger = L"https://evil.example.org/";
    // Taken together the cases give the rules. Nothing counts until a start follows a request, and
    // the match tolerates the browser's own spelling of the URL. A start with the same id and
    // redirected set moves the origin to the redirect target, while a start with a new id leaves
    // it alone. Starts before the requested URL is reached are passed over. A cancel or a newer
    // request drops the earlier one and the redirects it followed. Landing on about:blank leaves
    // no origin at all.
    const Case cases[] = {
        {"nothing asked for", {{Step::Start, room, 1, false}}, {}, {room, L"", L"about:blank"}},
        {"asked for and started",
         {{Step::Request, room}, {Step::Start, room, 1, false}},
         {room, L"HTTPS://MEET.EXAMPLE.COM:443/other"},
         {stranger, L"http://meet.example.com/"}},
        {"not started yet", {{Step::Request, room}}, {}, {room}},
        {"the browser writes the URL its own way",
         {{Step::Request, L"HTTPS://Meet.Example.com"},
          {Step::Start, L"https://meet.example.com/", 1, false}},
         {room},
         {}},
        {"redirected twice",
         {{Step::Request, room},
          {Step::Start, room, 4, false},
          {Step::Start, L"https://gateway.example.net/r", 4, true},
          {Step::Start, regional, 4, true}},
         {regional},
         {room, L"https://gateway.example.net/"}},
        {"a link afterwards, redirected too",
         {{Step::Request, room},
          {Step::Start, room, 1, false},
          {Step::Start, stranger, 2, false},
          {Step::Start, L"https://cdn.example.net/x", 2, true}},
         {room},
         {stranger, L"https://cdn.example.net/"}},
        {"the page's own navigation starts first",
         {{Step::Request, room},
          {Step::Start, stranger, 1, false},
          {Step::Start, L"https://other.example.net/", 1, true},
          {Step::Start, room, 2, false}},
         {room},
         {stranger, L"https://other.example.net/"}},
        {"refused by the browser",
         {{Step::Request, room}, {Step::Cancel, room}, {Step::Start, room, 1, false}},
         {},
         {room}},
        {"asked again before the first started",
         {{Step::Request, room},
          {Step::Request, regional},
          {Step::Start, room, 1, false},
          {Step::Start, regional, 2, false}},
         {regional},
         {room}},
        {"a new request ends the redirects followed",
         {{Step::Request, room},
          {Step::Start, room, 1, false},
          {Step::Request, regional},
          {Step::Start, stranger, 1, true},
          {Step::Start, regional, 2, false}},
         {regional},
         {stranger, room}},
        {"emptied",
         {{Step::Request, room},
          {Step::Start, room, 1, false},
          {Step::Request, L"about:blank"},
          {Step::Start, L"about:blank", 2, false}},
         {},
         {room, L"about:blank"}},
    };
    // A fresh LandingOrigin per case, so no request or started navigation carries over from the
    // previous case.
    for (const Case& c : cases) {
        LandingOrigin landing;
        for (const Step& step : c.steps) {
            if (step.kind == Step::Request) landing.Request(step.uri);
            // The Cancel step's uri is not passed on, since CancelRequest takes no argument.
            if (step.kind == Step::Cancel) landing.CancelRequest();
            if (step.kind == Step::Start) landing.Started(step.uri, step.id, step.redirected);
        }
        for (const wchar_t* uri : c.included) EXPECT_TRUE(landing.Includes(uri)) << c.what << uri;
        for (const wchar_t* uri : c.excluded) EXPECT_FALSE(landing.Includes(uri)) << c.what << uri;
    }
}

}  // namespace
}  // namespace HalvotraWindows
