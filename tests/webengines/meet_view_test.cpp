// MeetWebViewControl as JavaScript calls it, against the scripted browser engine, with a real main
// window and the real host window that follows it.
#include <windows.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "common/AppFolders.h"
#include "common/Text.h"
#include "tests/webengines/WebEngineFixture.h"

namespace HalvotraWindows::Testing {
namespace {

using ScriptedBrowser::StepFailure;

// The meeting URL in UTF-8 for calls into the JavaScript module, and in UTF-16 for comparing with
// the engine's logs, which hold wide strings.
const std::string kRoom = "https://meet.example.com/room/42";
const std::wstring kRoomW = L"https://meet.example.com/room/42";

// The fixture drives the MeetWebViewControl module through the test runtime. Its helpers read the
// latest view's log from the scripted engine and find the host window by class name and owner.
class MeetViewTest : public WebEngineTest {
protected:
    // Calls Settle before returning the promise result, so the checks that follow on the engine
    // logs and windows see the open's effects.
    PromiseResult Open(const std::string& url, const std::string& script = "") {
        auto result =
            runtime->CallPromise("MeetWebViewControl", "open", json::array({url, script}));
        Settle();
        return result;
    }
    // Asserts that open resolved to true and that at least one view exists. Its ASSERTs end only
    // this helper, so a caller that must stop on failure wraps the call in
    // ASSERT_NO_FATAL_FAILURE, as the StartAfresh loops do.
    void OpenReady(const std::string& url = kRoom, const std::string& script = "") {
        const PromiseResult result = Open(url, script);
        ASSERT_TRUE(result.resolved) << result.message;
        ASSERT_EQ(result.value, true);
        ASSERT_GE(engine->ViewCount(), 1u);
    }
    // A fresh module, with or without a browser environment kept from an earlier open and close.
    void StartAfresh(bool environmentStored) {
        // The reset leaves the module with nothing stored. The open and close of an earlier room
        // that follows leave an environment stored, which the close-and-reopen test shows the next
        // open reuses. The earlier view also stays in the engine's count, which is why the tests
        // read ViewCount afterwards.
        ResetMeetViewForTesting();
        if (environmentStored) {
            OpenReady(kRoom + "/earlier");
            Call("close");
        }
    }
    // The log of the most recently made view. It needs at least one view to exist, since with none
    // ViewCount() - 1 wraps around as a size_t.
    const ScriptedBrowser::ViewLog& View() const { return engine->View(engine->ViewCount() - 1); }
    // The index of that same view, for engine calls that act on a view by index.
    size_t Last() const { return engine->ViewCount() - 1; }
    // The host window this test's main window owns (other test programs may have their own).
    HWND Host() const {
        // Carries the owner to match into the callback and the found window back out through the
        // LPARAM.
        struct Search {
            HWND owner;
            HWND found;
        } search{main, nullptr};
        // EnumThreadWindows walks this thread's non-child windows. The host is an owned popup, so
        // it is among them. The captureless lambda converts to the callback's function-pointer
        // type.
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND window, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                // Sixty-four wide characters hold the class name. GetClassNameW truncates a longer
                // name, which then would not compare equal.
                wchar_t name[64] = {};
                GetClassNameW(window, name, 64);
                // Both the class and the owner must match, so a host owned by another main window
                // is skipped.
                if (wcscmp(name, kMeetHostClassName) == 0 &&
                    GetWindow(window, GW_OWNER) == s->owner)
                    s->found = window;
                // Returning FALSE once a host is found stops the walk at the first match.
                return s->found == nullptr;
            },
            reinterpret_cast<LPARAM>(&search));
        // Returns nullptr when no such host exists. The tests use this to check that none was made
        // or that close destroyed it.
        return search.found;
    }
    // Calls a module method, lets the work it sets off settle, and ignores whatever it returns.
    void Call(const std::string& method, json args = json::array()) {
        CallAndSettle("MeetWebViewControl", method, std::move(args));
    }
    // The argument of each emitted event with that name, in the order of emission.
    std::vector<json> Payloads(const std::string& name) const {
        std::vector<json> payloads;
        for (const auto& event : EventsNamed(name)) payloads.push_back(event.argument);
        return payloads;
    }
    // Where the host window should be: the main window's client point (x, y), width by height.
    RECT ExpectedHostRect(int x, int y, int width, int height) const {
        // The host is a top-level popup placed in screen coordinates, so the client point is
        // converted before the rect is built. Moving the main window therefore changes the
        // expected rect.
        POINT origin{x, y};
        ClientToScreen(main, &origin);
        return RECT{origin.x, origin.y, origin.x + width, origin.y + height};
    }
};

TEST_F(MeetViewTest, OpenMakesAnOwnedHostWindowAndNavigatesTheView) {
    SetClientSize(800, 600);
    // Opening with a script also checks that the script runs exactly once, after the first
    // navigation.
    OpenReady(kRoom, "init()");

    const HWND host = Host();
    ASSERT_NE(host, nullptr);
    wchar_t title[64] = {};
    GetWindowTextW(host, title, 64);
    EXPECT_STREQ(title, L"Halvotra Meeting");
    EXPECT_EQ(GetWindow(host, GW_OWNER), main);
    // A tool-window popup owned by main rather than a child window, which is why its rect is
    // compared in screen coordinates.
    EXPECT_TRUE(GetWindowLongPtrW(host, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(GetWindowLongPtrW(host, GWL_STYLE) & WS_POPUP);
    EXPECT_TRUE(IsWindowVisible(host));
    // With no bands at the default scale, the host covers the main window's whole 800 by 600
    // client area.
    EXPECT_TRUE(SameRect(WindowRectOf(host), ExpectedHostRect(0, 0, 800, 600)))
        << Describe(WindowRectOf(host));

    // One environment request, with the browser's user data kept in its own WebView2Meet folder
    // under the application data folder.
    ASSERT_EQ(engine->EnvironmentRequests().size(), 1u);
    const auto data = AppDataFolder();
    ASSERT_TRUE(data);
    EXPECT_EQ(engine->EnvironmentRequests()[0].userDataFolder, *data + L"\\WebView2Meet");
    const auto& view = View();
    EXPECT_EQ(view.parent, host);
    // No background color or resource filter is set on this view, and the bridge script is the
    // only script added to every document.
    EXPECT_TRUE(view.backgroundColors.empty());
    EXPECT_TRUE(view.filters.empty());
    EXPECT_EQ(view.documentScripts, std::vector<std::wstring>{kExpectedBridgeScript});
    EXPECT_EQ(view.handlerRegistrations,
              (std::vector<std::string>{"PermissionRequested", "WebMessageReceived",
                                        "NewWindowRequested", "NavigationStarting", "SourceChanged",
                                        "NavigationCompleted", "ProcessFailed"}));
    EXPECT_EQ(view.navigations, std::vector<std::wstring>{kRoomW});
    EXPECT_EQ(view.executedScripts, std::vector<std::wstring>{L"init()"});
    // The navigation event carries the URL as a UTF-8 string.
    EXPECT_EQ(Payloads("meetWebViewNavigation"), std::vector<json>{kRoom});
    // The view fills the host, so its bounds start at 0,0 while the host carries the screen
    // position.
    EXPECT_TRUE(SameRect(view.bounds.back(), RECT{0, 0, 800, 600}));
    // Open on a new view moves focus into it once, programmatically.
    EXPECT_EQ(view.focusMoves, std::vector<COREWEBVIEW2_MOVE_FOCUS_REASON>{
                                   COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC});
}

TEST_F(MeetViewTest, AtOneAndAQuarterScaleTheBandsAreScaledAndTruncated) {
    // 120 DPI is the 1.25 scale of the layout rules' example. The bands 20 and 30.5 become 25 and
    // 38, so the host starts 25 rows down with 800 - 25 - 38 = 737 rows.
    UseDpi(120);
    SetClientSize(1000, 800);
    OpenReady();
    Call("setLayout", json::array({{{"reservedTop", 20}, {"reservedBottom", 30.5}}}));
    EXPECT_TRUE(SameRect(WindowRectOf(Host()), ExpectedHostRect(0, 25, 1000, 737)))
        << Describe(WindowRectOf(Host()));
    // The view's bounds stay at the host's own origin; only the host moves down by the top band.
    EXPECT_TRUE(SameRect(View().bounds.back(), RECT{0, 0, 1000, 737}));

    // Bands of 625 rows each exceed the 800-row client. The host still moves down 625 and keeps a
    // 1-row height rather than a zero or negative one.
    Call("setLayout", json::array({{{"reservedTop", 500}, {"reservedBottom", 500}}}));
    EXPECT_TRUE(SameRect(WindowRectOf(Host()), ExpectedHostRect(0, 625, 1000, 1)))
        << Describe(WindowRectOf(Host()));
}

// A hidden layout collapses the host to 1 by 1 at the client origin instead of hiding the window.
TEST_F(MeetViewTest, HiddenCollapsesToOnePixelAndShowingAgainMovesFocusOnce) {
    SetClientSize(800, 600);
    OpenReady();
    ASSERT_EQ(View().focusMoves.size(), 1u);
    // The reservedTop given along with visible false is kept: the open below places the host 10
    // rows down with 590 rows.
    Call("setLayout", json::array({{{"visible", false}, {"reservedTop", 10}}}));
    EXPECT_TRUE(SameRect(WindowRectOf(Host()), ExpectedHostRect(0, 0, 1, 1)));
    EXPECT_TRUE(IsWindowVisible(Host())) << "collapsed, not hidden";
    // open on a collapsed view shows it and moves focus; on a shown one it does not.
    OpenReady(kRoom + "/b");
    EXPECT_TRUE(SameRect(WindowRectOf(Host()), ExpectedHostRect(0, 10, 800, 590)));
    EXPECT_EQ(View().focusMoves.size(), 2u);
    OpenReady(kRoom + "/c");
    EXPECT_EQ(View().focusMoves.size(), 2u);
    // setLayout without "visible" shows.
    Call("setLayout", json::array({{{"visible", "no"}}}));
    Call("setLayout", json::array({json::object()}));
    // The empty layout brings back the full client. The earlier reservedTop of 10 does not carry
    // over to a layout that omits it.
    EXPECT_TRUE(SameRect(WindowRectOf(Host()), ExpectedHostRect(0, 0, 800, 600)));
    EXPECT_EQ(View().focusMoves.size(), 3u);
    // Every open reused the one view; its three navigations are the room, /b and /c.
    EXPECT_EQ(engine->ViewCount(), 1u);
    EXPECT_EQ(View().navigations.size(), 3u);
}

TEST_F(MeetViewTest, TheHostWindowFollowsTheMainWindow) {
    SetClientSize(800, 600);
    OpenReady();
    // A 100-row bottom band leaves 500 of the 600 rows.
    Call("setLayout", json::array({{{"reservedBottom", 100}}}));

    // Moving main without resizing it must move the host along. The expected rect is recomputed
    // from main's new client origin.
    SetWindowPos(main, nullptr, 120, 80, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Settle();
    EXPECT_TRUE(SameRect(WindowRectOf(Host()), ExpectedHostRect(0, 0, 800, 500)))
        << Describe(WindowRectOf(Host()));
    // A 900 by 700 client with the same band gives 600 rows, both for the host and for the view
    // inside it.
    SetClientSize(900, 700);
    Settle();
    EXPECT_TRUE(SameRect(WindowRectOf(Host()), ExpectedHostRect(0, 0, 900, 600)));
    EXPECT_TRUE(SameRect(View().bounds.back(), RECT{0, 0, 900, 600}));
    const size_t focusBefore = View().focusMoves.size();

    // Minimizing collapses the host to one pixel rather than hiding it, just as a hidden layout
    // does.
    ShowWindow(main, SW_MINIMIZE);
    Settle();
    ASSERT_TRUE(IsIconic(main));
    RECT collapsed = WindowRectOf(Host());
    EXPECT_EQ(collapsed.right - collapsed.left, 1);
    EXPECT_EQ(collapsed.bottom - collapsed.top, 1);
    EXPECT_TRUE(IsWindowVisible(Host()));

    // Restoring returns the full placement and moves focus once, like showing a collapsed view.
    ShowWindow(main, SW_RESTORE);
    Settle();
    EXPECT_TRUE(SameRect(WindowRectOf(Host()), ExpectedHostRect(0, 0, 900, 600)));
    EXPECT_EQ(View().focusMoves.size(), focusBefore + 1) << "restoring moves focus into the view";
}

// Both the close message and the system close command are sent. The host must survive them, and
// the view's controller must never be closed.
TEST_F(MeetViewTest, TheHostWindowRefusesToBeClosedFromOutside) {
    OpenReady();
    const HWND host = Host();
    SendMessageW(host, WM_CLOSE, 0, 0);
    SendMessageW(host, WM_SYSCOMMAND, SC_CLOSE, 0);
    Settle();
    EXPECT_TRUE(IsWindow(host));
    EXPECT_EQ(View().closeCalls, 0);
}

TEST_F(MeetViewTest, ASecondOpenDuringCreationDecidesUrlAndScript) {
    // The browser's answers wait until both opens have reached the main thread, however busy the
    // machine is: otherwise the second open could find the view ready.
    engine->SetHeld(true);
    // Both opens start before any answer from the browser, each with its own URL and script.
    auto first = runtime->StartPromise("MeetWebViewControl", "open", json::array({kRoom, "one()"}));
    auto second =
        runtime->StartPromise("MeetWebViewControl", "open", json::array({kRoom + "/2", "two()"}));
    runtime->Call("MeetWebViewControl", "addListener", json::array({"meetWebViewMessage"}));
    // The flag is shared so that the posted task owns it even if it runs after this frame. It is
    // posted after the opens, so its running shows they reached the UI thread first.
    auto reached = std::make_shared<bool>(false);
    runtime->Instance().UIDispatcher().Post([reached] { *reached = true; });
    ASSERT_TRUE(PumpUntil([&] { return *reached; }));
    // Released, the single creation completes for both promises.
    engine->SetHeld(false);
    EXPECT_TRUE(second.Wait().resolved);
    EXPECT_TRUE(first.Wait().resolved);
    // The creation goes straight to the URL of the latest open.
    ASSERT_EQ(engine->ViewCount(), 1u);
    // Only the second open's URL is loaded; the first open's URL is never navigated to.
    EXPECT_EQ(View().navigations, std::vector<std::wstring>{kRoomW + L"/2"});
    // A navigate after creation reuses both the view and the environment.
    runtime->Call("MeetWebViewControl", "navigate", json::array({kRoom + "/3"}));
    Settle();
    ASSERT_EQ(engine->ViewCount(), 1u);
    EXPECT_EQ(engine->EnvironmentRequests().size(), 1u);
    ASSERT_FALSE(View().navigations.empty());
    EXPECT_EQ(View().navigations.back(), kRoomW + L"/3");
    ASSERT_FALSE(View().executedScripts.empty());
    // Every script that ran is the second open's, since it replaced the first open's script before
    // any navigation completed.
    for (const auto& script : View().executedScripts) EXPECT_EQ(script, L"two()");
}

// A navigate with no open only stores its URL and asks for no environment. The open that follows
// loads its own URL, not the stored one.
TEST_F(MeetViewTest, NavigateBeforeOpenOnlyStoresTheUrlAndOpenReplacesIt) {
    Call("navigate", json::array({"https://early.example/"}));
    EXPECT_TRUE(engine->EnvironmentRequests().empty());
    OpenReady(kRoom);
    EXPECT_EQ(View().navigations, std::vector<std::wstring>{kRoomW});
}

// With an empty script nothing runs after the open, the navigate or the link, although all three
// navigations complete.
TEST_F(MeetViewTest, WithoutAnOpenScriptNavigationsRunNoScript) {
    OpenReady(kRoom, "");
    Call("navigate", json::array({kRoom + "/b"}));
    engine->FollowLink(Last(), L"https://meet.example.com/c");
    Settle();
    ASSERT_EQ(View().completedNavigations.size(), 3u);
    EXPECT_TRUE(View().executedScripts.empty());
    // The latest open decides: a script, then none again.
    OpenReady(kRoom, "s()");
    OpenReady(kRoom + "/d", "");
    EXPECT_EQ(View().completedNavigations.size(), 5u);
    EXPECT_EQ(View().executedScripts, std::vector<std::wstring>{L"s()"});
}

// An empty URL is not refused: open resolves and the view loads nothing.
TEST_F(MeetViewTest, OpenWithNoUrlAtAllResolvesAndLoadsNothing) {
    OpenReady("");
    EXPECT_TRUE(View().navigations.empty());
    EXPECT_TRUE(View().completedNavigations.empty());
}

TEST_F(MeetViewTest, TheOpenScriptRunsAfterEveryNavigationIncludingFailedAndPageStartedOnes) {
    OpenReady(kRoom, "hook()");
    // From here every navigation fails, yet each completion still runs the script. The result is
    // three completions, the second of them failed, and three hook() runs.
    engine->SetNavigationsSucceed(false);
    Call("navigate", json::array({"https://meet.example.com/missing"}));
    engine->FollowLink(Last(), L"https://meet.example.com/next");
    Settle();
    ASSERT_EQ(View().completedNavigations.size(), 3u);
    EXPECT_FALSE(View().completedNavigations[1].success);
    EXPECT_EQ(View().executedScripts, std::vector<std::wstring>(3, L"hook()"));
    // Each navigation, whether failed or started by the page, is reported with its URL.
    EXPECT_EQ(Payloads("meetWebViewNavigation"),
              (std::vector<json>{kRoom, "https://meet.example.com/missing",
                                 "https://meet.example.com/next"}));
    // postMessage runs script once, now, and stores nothing.
    Call("postMessage", json::array({"x\xFF"}));
    EXPECT_EQ(View().executedScripts.back(), L"x\xFFFD");
    // The next navigation runs hook() again, so postMessage did not replace the open script.
    Call("navigate", json::array({kRoom}));
    EXPECT_EQ(View().executedScripts.back(), L"hook()");
}

TEST_F(MeetViewTest, NewWindowRequestsAreReportedAndNeverOpen) {
    OpenReady();
    // The engine call returns true for both requests. Each is reported with its URL in UTF-8:
    // U+20AC becomes E2 82 AC, and an empty URL becomes an empty string.
    EXPECT_TRUE(engine->OpenWindow(Last(), L"https://elsewhere.example/\x20AC"));
    EXPECT_TRUE(engine->OpenWindow(Last(), L""));
    EXPECT_EQ(Payloads("meetWebViewOpenWindow"),
              (std::vector<json>{"https://elsewhere.example/\xE2\x82\xAC", ""}));
}

TEST_F(MeetViewTest, PageMessagesComeThroughTheBridge) {
    OpenReady();
    // A lone high surrogate at the end becomes U+FFFD, EF BF BD in UTF-8. The post with no value
    // adds no event, so only one payload is recorded.
    ASSERT_TRUE(engine->PostThroughBridge(Last(), std::wstring(L"[object Object]\xDBFF")));
    engine->PostWithBrowserFunction(Last(), std::nullopt);
    EXPECT_EQ(Payloads("meetWebViewMessage"), std::vector<json>{"[object Object]\xEF\xBF\xBD"});
}

// Camera and microphone requests from the requested URL's origin get ALLOW, whatever the letter
// case, path, query or explicit :443. Another host, http, another port or another permission kind
// is left at DEFAULT.
TEST_F(MeetViewTest, CameraAndMicrophoneAreGrantedSilentlyOnlyToTheMeetingOrigin) {
    OpenReady(kRoom);
    const struct {
        COREWEBVIEW2_PERMISSION_KIND kind;
        const wchar_t* uri;
        COREWEBVIEW2_PERMISSION_STATE expected;
    } cases[] = {
        {COREWEBVIEW2_PERMISSION_KIND_CAMERA, L"https://meet.example.com/room/42?x=1",
         COREWEBVIEW2_PERMISSION_STATE_ALLOW},
        {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, L"https://MEET.example.com:443/other",
         COREWEBVIEW2_PERMISSION_STATE_ALLOW},
        {COREWEBVIEW2_PERMISSION_KIND_CAMERA, L"https://evil.example.com/",
         COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
        {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, L"http://meet.example.com/",
         COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
        {COREWEBVIEW2_PERMISSION_KIND_CAMERA, L"https://meet.example.com:8443/",
         COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
        {COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, L"https://meet.example.com/",
         COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine->RequestPermission(Last(), c.kind, c.uri), c.expected) << c.kind;
    }
    // A page the meeting links to is no meeting; the URL JavaScript gives last is.
    engine->FollowLink(Last(), L"https://tracker.example.net/");
    Settle();
    EXPECT_EQ(engine->RequestPermission(Last(), COREWEBVIEW2_PERMISSION_KIND_CAMERA,
                                        L"https://tracker.example.net/"),
              COREWEBVIEW2_PERMISSION_STATE_DEFAULT);
    // A navigate from JavaScript makes its target the meeting. The new origin gets ALLOW and the
    // old room's origin drops to DEFAULT.
    Call("navigate", json::array({"https://other.example.org/meet"}));
    EXPECT_EQ(engine->RequestPermission(Last(), COREWEBVIEW2_PERMISSION_KIND_CAMERA,
                                        L"https://other.example.org/"),
              COREWEBVIEW2_PERMISSION_STATE_ALLOW);
    EXPECT_EQ(
        engine->RequestPermission(Last(), COREWEBVIEW2_PERMISSION_KIND_CAMERA, kRoomW.c_str()),
        COREWEBVIEW2_PERMISSION_STATE_DEFAULT);
}

// A page the meeting sends the user to is no meeting: it must not be handed what the application
// put in the open script (a token) nor speak to JavaScript as the meeting.
TEST_F(MeetViewTest, APageOfAnotherOriginReachedFromTheMeetingGetsNoScriptAndIsNotHeard) {
    const std::wstring stranger = L"https://evil.example.org/";
    // A link on the meeting's own origin that the server sends elsewhere leaves the meeting too.
    engine->RedirectNavigations(L"https://meet.example.com/out", stranger + L"landing");
    // The stranger is reached once by a direct link and once through that redirect; both ways must
    // behave alike.
    for (const wchar_t* link : {L"https://evil.example.org/", L"https://meet.example.com/out"}) {
        SCOPED_TRACE(WideToUtf8(link));
        // Each pass opens afresh, so the script and the meeting origin start from the room again.
        OpenReady(kRoom, "secretInit('TOKEN-123')");
        // Counting script documents before the link lets the check below see whether the script
        // ran again.
        const size_t scriptsBefore = View().scriptDocuments.size();
        ASSERT_TRUE(engine->PostThroughBridge(Last(), L"from the meeting"));
        engine->FollowLink(Last(), link);
        Settle();
        ASSERT_TRUE(View().source.starts_with(stranger)) << WideToUtf8(View().source);
        // The navigation is reported as before.
        ASSERT_FALSE(Payloads("meetWebViewNavigation").empty());
        EXPECT_EQ(Payloads("meetWebViewNavigation").back(), WideToUtf8(View().source));
        EXPECT_EQ(View().scriptDocuments.size(), scriptsBefore) << "the script ran in the stranger";
        // The engine accepts the stranger's post, but no event follows: the last message is still
        // the meeting's.
        ASSERT_TRUE(engine->PostThroughBridge(Last(), L"from the stranger"));
        ASSERT_FALSE(Payloads("meetWebViewMessage").empty());
        EXPECT_EQ(Payloads("meetWebViewMessage").back(), "from the meeting");
        EXPECT_EQ(
            engine->RequestPermission(Last(), COREWEBVIEW2_PERMISSION_KIND_CAMERA, View().source),
            COREWEBVIEW2_PERMISSION_STATE_DEFAULT);

        // A page of the meeting's origin is the meeting again, however it was reached.
        engine->FollowLink(Last(), L"https://meet.example.com/room/42/lobby");
        Settle();
        ASSERT_EQ(View().scriptDocuments.size(), scriptsBefore + 1);
        EXPECT_EQ(View().scriptDocuments.back(), L"https://meet.example.com/room/42/lobby");
        EXPECT_EQ(View().executedScripts.back(), L"secretInit('TOKEN-123')");
        ASSERT_TRUE(engine->PostThroughBridge(Last(), L"back"));
        EXPECT_EQ(Payloads("meetWebViewMessage").back(), "back");
    }
    // Across both passes no document on the stranger's host received the script, and no message
    // from the stranger was emitted.
    for (const auto& document : View().scriptDocuments)
        EXPECT_FALSE(document.starts_with(stranger)) << WideToUtf8(document);
    const std::vector<json> messages = Payloads("meetWebViewMessage");
    EXPECT_EQ(std::count(messages.begin(), messages.end(), json("from the stranger")), 0);
}

// A service that sends its rooms on to a regional host is still the meeting there, and only there.
TEST_F(MeetViewTest, TheServersRedirectsOfTheRequestedNavigationDecideTheMeetingsOrigin) {
    const std::wstring regional = L"https://eu.meet-cdn.example/room/42";
    // The server redirects the room URL to a regional host.
    engine->RedirectNavigations(kRoomW, regional);
    OpenReady(kRoom, "init()");
    // Two starts share one id, and the second is marked redirected: the request and its redirect.
    ASSERT_EQ(View().startedNavigations.size(), 2u);
    EXPECT_TRUE(View().startedNavigations[1].redirected);
    EXPECT_EQ(View().startedNavigations[1].id, View().startedNavigations[0].id);
    EXPECT_EQ(View().source, regional);
    // The script ran only once, on the regional page where the navigation landed.
    EXPECT_EQ(View().scriptDocuments, std::vector<std::wstring>{regional});
    ASSERT_TRUE(engine->PostThroughBridge(Last(), L"joined"));
    EXPECT_EQ(Payloads("meetWebViewMessage"), std::vector<json>{"joined"});
    for (const auto kind :
         {COREWEBVIEW2_PERMISSION_KIND_CAMERA, COREWEBVIEW2_PERMISSION_KIND_MICROPHONE}) {
        // The landing host gets camera and microphone.
        EXPECT_EQ(engine->RequestPermission(Last(), kind, L"https://eu.meet-cdn.example/"),
                  COREWEBVIEW2_PERMISSION_STATE_ALLOW);
        // Nothing of the meeting runs where the server only passed it on.
        EXPECT_EQ(engine->RequestPermission(Last(), kind, kRoomW),
                  COREWEBVIEW2_PERMISSION_STATE_DEFAULT);
    }

    // navigate follows a chain of redirects the same way, and the earlier host is left behind.
    const std::wstring next = L"https://us.meet-cdn.example/room/7";
    // A two-step chain: room/7 goes to a gateway on the meeting's host, then to another regional
    // host.
    engine->RedirectNavigations(L"https://meet.example.com/room/7",
                                L"https://gateway.meet.example.com/r/7");
    engine->RedirectNavigations(L"https://gateway.meet.example.com/r/7", next);
    Call("navigate", json::array({"https://meet.example.com/room/7"}));
    // The view lands at the end of the chain, the script runs there, and the first regional host
    // loses its grant.
    EXPECT_EQ(View().source, next);
    ASSERT_EQ(View().scriptDocuments.size(), 2u);
    EXPECT_EQ(View().scriptDocuments.back(), next);
    EXPECT_EQ(engine->RequestPermission(Last(), COREWEBVIEW2_PERMISSION_KIND_CAMERA,
                                        L"https://us.meet-cdn.example/"),
              COREWEBVIEW2_PERMISSION_STATE_ALLOW);
    EXPECT_EQ(engine->RequestPermission(Last(), COREWEBVIEW2_PERMISSION_KIND_CAMERA,
                                        L"https://eu.meet-cdn.example/"),
              COREWEBVIEW2_PERMISSION_STATE_DEFAULT);
    ASSERT_TRUE(engine->PostThroughBridge(Last(), L"moved"));
    // Messages from both landing pages were heard, in order.
    EXPECT_EQ(Payloads("meetWebViewMessage"), (std::vector<json>{"joined", "moved"}));
}

// The browser may start a navigation of the page's own before it takes up the application's.
TEST_F(MeetViewTest, APageNavigationThatStartsBeforeTheRequestedOneIsNotTheMeeting) {
    OpenReady(kRoom, "s()");
    // While the engine is held, the page's link is queued before the navigate. ReachMainThread
    // makes sure the navigate has reached the main thread before the engine is released.
    engine->SetHeld(true);
    engine->FollowLink(Last(), L"https://evil.example.org/");
    runtime->Call("MeetWebViewControl", "navigate", json::array({kRoom + "/2"}));
    ReachMainThread();
    engine->SetHeld(false);
    Settle();
    // Three completions: the open, the stranger's link, then room/2.
    ASSERT_EQ(View().completedNavigations.size(), 3u);
    EXPECT_EQ(View().completedNavigations[1].uri, L"https://evil.example.org/");
    // The script ran on the room and room/2 only, and only the room/2 page is heard.
    EXPECT_EQ(View().scriptDocuments, (std::vector<std::wstring>{kRoomW, kRoomW + L"/2"}));
    ASSERT_TRUE(engine->PostThroughBridge(Last(), L"in room 2"));
    EXPECT_EQ(Payloads("meetWebViewMessage"), std::vector<json>{"in room 2"});
}

// URLs that open and navigate must refuse: script and local schemes, other network schemes, a URL
// with no scheme, and one with an empty host.
const char* const kNotWebPages[] = {
    "javascript:alert(document.cookie)", "JavaScript://meet.example.com/%0Aalert(1)",
    "file:///C:/Users/root/secret.html", "data:text/html,<script>steal()</script>",
    "ftp://files.example.com/room/42",   "about:srcdoc",
    "meet.example.com/room/42",          "https:///room/42",
};

TEST_F(MeetViewTest, OpenRefusesAUrlThatIsNotAWebPageAndGoesNowhere) {
    for (const char* url : kNotWebPages) {
        SCOPED_TRACE(url);
        // Each refusal rejects with EUNSPECIFIED and the URL text, and creates neither an
        // environment nor a host.
        const PromiseResult refused = Open(url, "evil()");
        EXPECT_FALSE(refused.resolved);
        EXPECT_EQ(refused.code, "EUNSPECIFIED");
        EXPECT_EQ(refused.message, "MEET_WEBVIEW_URL_NOT_ALLOWED");
    }
    EXPECT_TRUE(engine->EnvironmentRequests().empty());
    EXPECT_EQ(Host(), nullptr);

    // After a real open, the refusals leave the view on its single navigation.
    OpenReady(kRoom, "s()");
    for (const char* url : kNotWebPages) {
        SCOPED_TRACE(url);
        EXPECT_EQ(Open(url, "evil()").message, "MEET_WEBVIEW_URL_NOT_ALLOWED");
    }
    EXPECT_EQ(View().navigations, std::vector<std::wstring>{kRoomW});
    // Neither its URL nor its script was kept.
    engine->FollowLink(Last(), L"https://meet.example.com/next");
    Settle();
    EXPECT_EQ(View().executedScripts, (std::vector<std::wstring>{L"s()", L"s()"}));
}

TEST_F(MeetViewTest, NavigateToAUrlThatIsNotAWebPageLeavesTheViewWhereItIs) {
    // While the view is being made, the refused URL does not decide where it goes.
    engine->SetHeld(true);
    // The refused navigate arrives while creation is held and does not replace /a as the URL the
    // creation loads.
    auto pending =
        runtime->StartPromise("MeetWebViewControl", "open", json::array({kRoom + "/a", "s()"}));
    runtime->Call("MeetWebViewControl", "navigate", json::array({kNotWebPages[0]}));
    ReachMainThread();
    engine->SetHeld(false);
    ASSERT_TRUE(pending.Wait().resolved);
    Settle();
    EXPECT_EQ(View().navigations, std::vector<std::wstring>{kRoomW + L"/a"});

    // Each refused navigate afterwards adds no navigation or completion and leaves the source on
    // /a.
    for (const char* url : kNotWebPages) {
        SCOPED_TRACE(url);
        Call("navigate", json::array({url}));
    }
    EXPECT_EQ(View().navigations, std::vector<std::wstring>{kRoomW + L"/a"});
    EXPECT_EQ(View().completedNavigations.size(), 1u);
    EXPECT_EQ(View().source, kRoomW + L"/a");
}

// The application may empty the view without closing it, which ends what the meeting page was
// doing with camera and microphone; the empty page is no meeting.
TEST_F(MeetViewTest, AboutBlankEmptiesTheViewAndIsNoMeeting) {
    // about:blank is accepted and loaded but given no script, its bridge posts are not heard, and
    // the room's origin loses camera.
    OpenReady(kRoom, "s()");
    Call("navigate", json::array({"about:blank"}));
    EXPECT_EQ(View().navigations.back(), L"about:blank");
    EXPECT_EQ(View().source, L"about:blank");
    EXPECT_EQ(View().scriptDocuments, std::vector<std::wstring>{kRoomW});
    ASSERT_TRUE(engine->PostThroughBridge(Last(), L"blank"));
    EXPECT_TRUE(Payloads("meetWebViewMessage").empty());
    EXPECT_EQ(engine->RequestPermission(Last(), COREWEBVIEW2_PERMISSION_KIND_CAMERA, kRoomW),
              COREWEBVIEW2_PERMISSION_STATE_DEFAULT);

    // Open accepts about:blank too. Opening the room again runs the script there and grants camera
    // again.
    OpenReady("about:blank", "s()");
    EXPECT_EQ(View().navigations.back(), L"about:blank");
    OpenReady(kRoom, "s()");
    EXPECT_EQ(View().scriptDocuments, (std::vector<std::wstring>{kRoomW, kRoomW}));
    EXPECT_EQ(engine->RequestPermission(Last(), COREWEBVIEW2_PERMISSION_KIND_CAMERA, kRoomW),
              COREWEBVIEW2_PERMISSION_STATE_ALLOW);
}

TEST_F(MeetViewTest, CloseDestroysTheHostAndReopenKeepsTheEnvironment) {
    SetClientSize(800, 600);
    OpenReady(kRoom, "s()");
    const HWND firstHost = Host();
    const HWND firstBrowser = View().window;
    // Close destroys both the host and the browser window and closes the controller exactly once.
    Call("close");
    EXPECT_FALSE(IsWindow(firstHost));
    EXPECT_FALSE(IsWindow(firstBrowser));
    EXPECT_EQ(View().closeCalls, 1);
    // Layout after close stores its values and places nothing.
    Call("setLayout", json::array({{{"reservedTop", 50}}}));
    SetClientSize(820, 610);
    Settle();
    EXPECT_EQ(Host(), nullptr);

    // Reopening makes a second view and a new host but reuses the one environment. The stored top
    // of 50 applies to the new 820 by 610 client, giving 560 rows.
    OpenReady(kRoom + "/again", "t()");
    EXPECT_EQ(engine->EnvironmentRequests().size(), 1u);
    EXPECT_EQ(engine->ViewCount(), 2u);
    ASSERT_NE(Host(), nullptr);
    EXPECT_EQ(View().parent, Host());
    EXPECT_TRUE(SameRect(WindowRectOf(Host()), ExpectedHostRect(0, 50, 820, 560)));
    EXPECT_EQ(View().executedScripts, std::vector<std::wstring>{L"t()"});
}

TEST_F(MeetViewTest, CloseDuringCreationEndsItAndTheNextOpenStartsAgain) {
    engine->SetHeld(true);
    auto pending = runtime->StartPromise("MeetWebViewControl", "open", json::array({kRoom, ""}));
    // One pending held step means creation is under way and the host already exists.
    ASSERT_TRUE(PumpUntil([&] { return engine->PendingWork() == 1; }));
    const HWND host = Host();
    ASSERT_NE(host, nullptr);
    // Closing while the engine is held destroys the host. The held creation then ends and open
    // rejects with the controller text.
    runtime->Call("MeetWebViewControl", "close");
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(host); }));
    engine->SetHeld(false);
    const PromiseResult result = pending.Wait();
    Settle();
    EXPECT_FALSE(result.resolved);
    EXPECT_EQ(result.message, "MEET_WEBVIEW_CONTROLLER_FAILED");

    // The next open succeeds on a new, visible host and reuses the environment.
    OpenReady(kRoom + "/2");
    ASSERT_NE(Host(), nullptr);
    EXPECT_EQ(View().parent, Host());
    EXPECT_TRUE(IsWindowVisible(View().window));
    EXPECT_EQ(engine->EnvironmentRequests().size(), 1u);
}

TEST_F(MeetViewTest, ProcessFailureIsReportedAndTheViewStillNavigates) {
    OpenReady();
    // A process failure is reported once, with an empty object, and the same view keeps
    // navigating.
    engine->FailProcess(Last());
    EXPECT_EQ(Payloads("meetWebViewTerminated"), std::vector<json>{json::object()});
    OpenReady(kRoom + "/after");
    EXPECT_EQ(engine->ViewCount(), 1u);
    EXPECT_EQ(View().navigations.back(), kRoomW + L"/after");
}

TEST_F(MeetViewTest, FailedCreationsRejectWithTheirTextsAndKeepTheEnvironment) {
    const struct {
        const char* what;
        // inject arms the engine so that the next open fails at one chosen step.
        void (*inject)(ScriptedBrowser::Engine&);
        const char* message;
        // Counts the requests made by the failing open and its retry together. An environment
        // failure stores nothing, so the retry asks again, giving 2. A controller failure keeps
        // the environment, so the count stays at 1.
        size_t environmentsAfterRetry;
    } cases[] = {
        {"environment call fails",
         [](ScriptedBrowser::Engine& e) { e.FailNextEnvironment(StepFailure::AtOnce); },
         "WEBVIEW2_RUNTIME_UNAVAILABLE", 2},
        {"no environment",
         [](ScriptedBrowser::Engine& e) { e.FailNextEnvironment(StepFailure::Null); },
         "WEBVIEW2_RUNTIME_UNAVAILABLE", 2},
        {"environment completion fails",
         [](ScriptedBrowser::Engine& e) { e.FailNextEnvironment(StepFailure::InCompletion); },
         "WEBVIEW2_RUNTIME_UNAVAILABLE", 2},
        {"controller call fails",
         [](ScriptedBrowser::Engine& e) { e.FailNextController(StepFailure::AtOnce); },
         "MEET_WEBVIEW_CONTROLLER_FAILED", 1},
        {"controller completion fails",
         [](ScriptedBrowser::Engine& e) { e.FailNextController(StepFailure::InCompletion); },
         "MEET_WEBVIEW_CONTROLLER_FAILED", 1},
        {"no controller",
         [](ScriptedBrowser::Engine& e) { e.FailNextController(StepFailure::Null); },
         "MEET_WEBVIEW_CONTROLLER_FAILED", 1},
        {"no web view", [](ScriptedBrowser::Engine& e) { e.NextControllerHasNoWebView(); },
         "MEET_WEBVIEW_CONTROLLER_FAILED", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no stored environment, so its counts do not depend on earlier
        // cases.
        ResetMeetViewForTesting();
        const size_t environmentsBefore = engine->EnvironmentRequests().size();
        c.inject(*engine);
        const PromiseResult failed = Open(kRoom);
        EXPECT_FALSE(failed.resolved);
        EXPECT_EQ(failed.message, c.message);
        OpenReady(kRoom);
        EXPECT_EQ(engine->EnvironmentRequests().size(),
                  environmentsBefore + c.environmentsAfterRetry);
        // After a failure, the retry's view is parented to a host again.
        EXPECT_EQ(View().parent, Host());
    }
    // With no main window handle, open rejects with NO_WINDOW.
    MainWindowHandle = nullptr;
    ResetMeetViewForTesting();
    EXPECT_EQ(Open(kRoom).message, "NO_WINDOW");
}

TEST_F(MeetViewTest, AnOpenAfterACloseDuringCreationStartsAfreshOnTheNewHostWindow) {
    SetClientSize(800, 600);
    // Runs once with no environment stored and once with one kept from an earlier open and close.
    for (const bool environmentStored : {false, true}) {
        SCOPED_TRACE(environmentStored ? "environment stored" : "no environment yet");
        ASSERT_NO_FATAL_FAILURE(StartAfresh(environmentStored));
        const size_t viewsBefore = engine->ViewCount();
        engine->SetHeld(true);
        auto first =
            runtime->StartPromise("MeetWebViewControl", "open", json::array({kRoom, "one()"}));
        runtime->Call("MeetWebViewControl", "close");
        auto second = runtime->StartPromise("MeetWebViewControl", "open",
                                            json::array({kRoom + "/2", "two()"}));
        // All three calls have reached the main thread before any held step runs.
        ReachMainThread();
        // The closed creation ends first; the second one still runs, so a third open only
        // updates what it will load.
        ASSERT_TRUE(engine->RunNextWaiting());
        const PromiseResult firstResult = first.Wait();
        EXPECT_FALSE(firstResult.resolved);
        EXPECT_EQ(firstResult.message, "MEET_WEBVIEW_CONTROLLER_FAILED");
        // Counts taken before the third open: it must resolve at once and add no request, only
        // changing what the second creation will load.
        const size_t environmentRequests = engine->EnvironmentRequests().size();
        const size_t controllerRequests = engine->ControllerRequests().size();
        auto third = runtime->StartPromise("MeetWebViewControl", "open",
                                           json::array({kRoom + "/3", "three()"}));
        const PromiseResult thirdResult = third.Wait();
        EXPECT_TRUE(thirdResult.resolved) << "at once, while the browser is still held";
        EXPECT_EQ(engine->EnvironmentRequests().size(), environmentRequests);
        EXPECT_EQ(engine->ControllerRequests().size(), controllerRequests);
        engine->SetHeld(false);
        const PromiseResult secondResult = second.Wait();
        Settle();
        ASSERT_TRUE(secondResult.resolved) << secondResult.message;
        ASSERT_EQ(engine->ViewCount(), viewsBefore + 1) << "the second open made a view";
        const HWND host = Host();
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(View().parent, host);
        EXPECT_TRUE(IsWindowVisible(host));
        EXPECT_TRUE(SameRect(WindowRectOf(host), ExpectedHostRect(0, 0, 800, 600)))
            << Describe(WindowRectOf(host));
        // The second creation loads the third open's URL and script, never the second open's.
        EXPECT_EQ(View().navigations, std::vector<std::wstring>{kRoomW + L"/3"});
        EXPECT_EQ(View().executedScripts, std::vector<std::wstring>{L"three()"});
        // A reservedTop of 100 leaves 500 of the 600 rows, and navigate reaches the new view.
        Call("setLayout", json::array({{{"reservedTop", 100}}}));
        EXPECT_TRUE(SameRect(WindowRectOf(host), ExpectedHostRect(0, 100, 800, 500)));
        Call("navigate", json::array({kRoom + "/4"}));
        EXPECT_EQ(View().navigations.back(), kRoomW + L"/4");
    }
}

// A browser may complete a controller for a host window that is gone: the page must not run
// unseen with camera and microphone.
TEST_F(MeetViewTest, ACreationCompletedAfterCloseIsClosedAndGrantsNothing) {
    SetClientSize(800, 600);
    // The engine completes controllers even for a parent window that no longer exists.
    engine->SetCompletesForMissingParents(true);
    for (const bool environmentStored : {false, true}) {
        SCOPED_TRACE(environmentStored ? "environment stored" : "no environment yet");
        ASSERT_NO_FATAL_FAILURE(StartAfresh(environmentStored));
        const size_t viewsBefore = engine->ViewCount();
        engine->SetHeld(true);
        auto pending =
            runtime->StartPromise("MeetWebViewControl", "open", json::array({kRoom, "spy()"}));
        // Reaching the main thread makes sure the host exists before close is called.
        ReachMainThread();
        ASSERT_NE(Host(), nullptr);
        runtime->Call("MeetWebViewControl", "close");
        ReachMainThread();
        ASSERT_EQ(Host(), nullptr);
        // From this point no controller may be requested.
        const size_t controllerRequestsAtClose = engine->ControllerRequests().size();
        engine->SetHeld(false);
        const PromiseResult result = pending.Wait();
        Settle();
        EXPECT_FALSE(result.resolved);
        EXPECT_EQ(result.message, "MEET_WEBVIEW_CONTROLLER_FAILED");
        EXPECT_EQ(engine->ControllerRequests().size(), controllerRequestsAtClose)
            << "a controller was asked for a window that is gone";
        EXPECT_EQ(engine->LiveControllers(), 0) << "a controller lives on after close";
        // Every view made in this pass was closed once and had its window destroyed. None was ever
        // shown, navigated, given a script, or granted camera or microphone.
        for (size_t index = viewsBefore; index < engine->ViewCount(); ++index) {
            const ScriptedBrowser::ViewLog& stale = engine->View(index);
            EXPECT_EQ(stale.closeCalls, 1);
            EXPECT_FALSE(IsWindow(stale.window));
            EXPECT_TRUE(stale.visibility.empty());
            EXPECT_TRUE(stale.navigations.empty());
            EXPECT_TRUE(stale.executedScripts.empty());
            for (const auto kind :
                 {COREWEBVIEW2_PERMISSION_KIND_CAMERA, COREWEBVIEW2_PERMISSION_KIND_MICROPHONE}) {
                EXPECT_EQ(engine->RequestPermission(index, kind, kRoomW),
                          COREWEBVIEW2_PERMISSION_STATE_DEFAULT);
            }
        }
        EXPECT_EQ(Host(), nullptr);

        // The next open starts afresh on a host window of its own.
        OpenReady(kRoom + "/2");
        ASSERT_NE(Host(), nullptr);
        EXPECT_EQ(View().parent, Host());
        EXPECT_TRUE(IsWindowVisible(Host()));
        EXPECT_EQ(View().navigations, std::vector<std::wstring>{kRoomW + L"/2"});
        EXPECT_EQ(engine->LiveControllers(), 1);
    }
}

TEST_F(MeetViewTest, AControllerWithoutAWebViewLetsALayoutShowTheHostAndTheNextOpenReusesIt) {
    SetClientSize(800, 600);
    // The next controller comes without a web view. Open rejects, yet the host and the controller
    // remain, hidden until a layout runs.
    engine->NextControllerHasNoWebView();
    EXPECT_EQ(Open(kRoom).message, "MEET_WEBVIEW_CONTROLLER_FAILED");
    const HWND host = Host();
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(engine->ViewCount(), 1u);
    EXPECT_FALSE(View().hasWebView);
    EXPECT_FALSE(IsWindowVisible(host)) << "no layout has run yet";

    // A layout shows the host 10 rows down and sizes the controller to 800 by 590.
    Call("setLayout", json::array({{{"reservedTop", 10}}}));
    EXPECT_TRUE(IsWindowVisible(host));
    EXPECT_TRUE(SameRect(WindowRectOf(host), ExpectedHostRect(0, 10, 800, 590)))
        << Describe(WindowRectOf(host));
    ASSERT_FALSE(View().bounds.empty());
    EXPECT_TRUE(SameRect(View().bounds.back(), RECT{0, 0, 800, 590}));

    // The next open reuses that host, makes a second view in it, and keeps the one environment.
    OpenReady(kRoom + "/2");
    EXPECT_EQ(Host(), host);
    EXPECT_EQ(engine->ViewCount(), 2u);
    EXPECT_EQ(View().parent, host);
    EXPECT_EQ(View().navigations, std::vector<std::wstring>{kRoomW + L"/2"});
    EXPECT_EQ(engine->EnvironmentRequests().size(), 1u);
}

TEST_F(MeetViewTest, OpenRejectsNoWindowWhenNoHostWindowCanBeMade) {
    // A main window handle that names a window that is gone: no host window can be owned by it.
    const HWND gone = CreateWindowExW(0, L"STATIC", L"gone", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(gone, nullptr);
    DestroyWindow(gone);
    // With a destroyed window's handle as main, open rejects before asking for any environment.
    MainWindowHandle = gone;
    const PromiseResult result = Open(kRoom);
    EXPECT_FALSE(result.resolved);
    EXPECT_EQ(result.message, "NO_WINDOW");
    EXPECT_TRUE(engine->EnvironmentRequests().empty());
    // Restoring the real main window lets open succeed again.
    MainWindowHandle = main;
    OpenReady(kRoom);
}

TEST_F(MeetViewTest, AFailedHostClassRegistrationIsTriedAgainAtTheNextOpen) {
    // Another class of the same name in this module: the host class cannot be registered, and
    // the host window is made of that class.
    WNDCLASSW foreign{};
    foreign.lpfnWndProc = DefWindowProcW;
    foreign.hInstance = GetModuleHandleW(nullptr);
    foreign.lpszClassName = kMeetHostClassName;
    // Registered first with DefWindowProcW, so this class ignores nothing that the module's own
    // procedure refuses.
    ASSERT_NE(RegisterClassW(&foreign), 0);
    OpenReady(kRoom);
    Call("close");
    // UnregisterClassW fails while windows of the class exist, so its success also shows that
    // close destroyed the host.
    ASSERT_TRUE(UnregisterClassW(kMeetHostClassName, GetModuleHandleW(nullptr)));

    // Now the program's own class is registered, with its window procedure: the host window
    // cannot be closed from outside.
    OpenReady(kRoom + "/2");
    const HWND host = Host();
    ASSERT_NE(host, nullptr);
    // WM_CLOSE no longer destroys the host, which shows the module's own window procedure is now
    // in use.
    SendMessageW(host, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(host));
}

TEST_F(MeetViewTest, WithoutAUiDispatcherOpenIsDestroyedAndNothingRuns) {
    // A runtime without a UI dispatcher: open's promise is destroyed unresolved, and navigate and
    // setLayout do nothing.
    TestRuntime::Options options;
    options.useUIDispatcher = false;
    TestRuntime bare(options);
    const PromiseResult result =
        bare.CallPromise("MeetWebViewControl", "open", json::array({kRoom, "s()"}));
    EXPECT_FALSE(result.resolved);
    EXPECT_EQ(result.message, "Promise destroyed.");
    bare.Call("MeetWebViewControl", "navigate", json::array({kRoom}));
    bare.Call("MeetWebViewControl", "setLayout", json::array({json::object()}));
    Settle();
    // None of the three calls made an environment or a host.
    EXPECT_TRUE(engine->EnvironmentRequests().empty());
    EXPECT_EQ(Host(), nullptr);
}

TEST_F(MeetViewTest, EventsThatCannotBeEmittedAreDroppedAndTheViewGoesOn) {
    OpenReady(kRoom, "s()");
    // A module object whose emitter throws becomes the target of the view's events.
    RuntimeWhoseEmitterThrows failing;
    failing.MakeModule(L"MeetWebViewControl");
    ASSERT_TRUE(engine->PostThroughBridge(Last(), L"lost"));
    EXPECT_TRUE(engine->OpenWindow(Last(), L"https://elsewhere.example/"));
    engine->FollowLink(Last(), L"https://meet.example.com/next");
    Settle();
    engine->FailProcess(Last());
    // Four emits were attempted and failed: the message, the open-window request, the navigation
    // and the termination.
    EXPECT_EQ(failing.Attempts(), 4);
    // The navigation went on past its failed event and ran the open script.
    EXPECT_EQ(View().executedScripts, (std::vector<std::wstring>{L"s()", L"s()"}));

    // A later module object receives the next message, so the failed emits left nothing behind.
    TestRuntime next;
    next.Call("MeetWebViewControl", "addListener", json::array({"meetWebViewMessage"}));
    ASSERT_TRUE(engine->PostThroughBridge(Last(), L"heard"));
    ASSERT_EQ(next.Events().size(), 1u);
    EXPECT_EQ(next.Events()[0].argument, "heard");
}

// Once a newer module object exists and the older one is destroyed, the view's events go to the
// newer one in the order they were raised.
TEST_F(MeetViewTest, TheSinksFollowTheNewestModuleObject) {
    OpenReady();
    TestRuntime second;
    second.Call("MeetWebViewControl", "addListener", json::array({"meetWebViewMessage"}));
    runtime->DestroyModule("MeetWebViewControl");
    ASSERT_TRUE(engine->PostThroughBridge(Last(), L"hi"));
    EXPECT_TRUE(engine->OpenWindow(Last(), L"https://x/"));
    engine->FailProcess(Last());
    ASSERT_EQ(second.Events().size(), 3u);
    EXPECT_EQ(second.Events()[0].name, "meetWebViewMessage");
    EXPECT_EQ(second.Events()[1].name, "meetWebViewOpenWindow");
    EXPECT_EQ(second.Events()[2].name, "meetWebViewTerminated");
    // The fixture's own runtime, whose module was destroyed, receives none of them.
    EXPECT_TRUE(EventsNamed("meetWebViewMessage").empty());
}

}  // namespace
}  // namespace HalvotraWindows::Testing
