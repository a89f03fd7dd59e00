// CallEngineControl as JavaScript calls it, against the scripted browser engine and a real main
// window.
#include <windows.h>

#include <gtest/gtest.h>

#include "common/AppFolders.h"
#include "tests/webengines/WebEngineFixture.h"

namespace HalvotraWindows::Testing {
namespace {

using ScriptedBrowser::StepFailure;

const std::wstring kOrigin = L"https://callengine.halvotra.internal";
const std::wstring kIndex = kOrigin + L"/index.html";
const std::wstring kArguments =
    L"--autoplay-policy=no-user-gesture-required --disable-background-timer-throttling "
    L"--disable-backgrounding-occluded-windows --disable-renderer-backgrounding";

class CallEngineTest : public WebEngineTest {
protected:
    PromiseResult Start(const std::string& html) {
        auto result = runtime->CallPromise("CallEngineControl", "start", json::array({html}));
        Settle();
        return result;
    }
    void StartReady(const std::string& html = "<p>engine</p>") {
        const PromiseResult result = Start(html);
        ASSERT_TRUE(result.resolved) << result.message;
        ASSERT_EQ(result.value, true);
        ASSERT_GE(engine->ViewCount(), 1u);
    }
    const ScriptedBrowser::ViewLog& View() const { return engine->View(engine->ViewCount() - 1); }
    size_t Last() const { return engine->ViewCount() - 1; }
    void SetLayout(const json& layout) {
        CallAndSettle("CallEngineControl", "setLayout", json::array({layout}));
    }
    std::vector<std::string> Messages() const {
        std::vector<std::string> texts;
        for (const auto& event : EventsNamed("callEngineMessage")) {
            EXPECT_EQ(event.emitter, "RCTDeviceEventEmitter");
            texts.push_back(event.argument.get<std::string>());
        }
        return texts;
    }
};

TEST_F(CallEngineTest, StartCreatesTheViewAndServesThePageFromTheEngineOrigin) {
    const std::string html = "<html><body>caf\xC3\xA9</body></html>";
    StartReady(html);

    ASSERT_EQ(engine->EnvironmentRequests().size(), 1u);
    const auto& request = engine->EnvironmentRequests()[0];
    EXPECT_FALSE(request.hasBrowserFolder);
    EXPECT_EQ(request.additionalBrowserArguments, kArguments);
    EXPECT_EQ(request.targetCompatibleBrowserVersion, L"135.0.3179.45");
    const auto data = AppDataFolder();
    ASSERT_TRUE(data);
    EXPECT_EQ(request.userDataFolder, *data + L"\\WebView2");
    EXPECT_NE(GetFileAttributesW(request.userDataFolder.c_str()), INVALID_FILE_ATTRIBUTES);

    const auto& view = View();
    EXPECT_EQ(view.parent, main);
    EXPECT_EQ(view.visibility, std::vector<BOOL>{TRUE});
    ASSERT_EQ(view.backgroundColors.size(), 1u);
    const COREWEBVIEW2_COLOR color = view.backgroundColors[0];
    EXPECT_EQ(color.A | color.R | color.G | color.B, 0);
    EXPECT_EQ(view.documentScripts, std::vector<std::wstring>{kExpectedBridgeScript});
    EXPECT_EQ(view.filters, std::vector<std::wstring>{kOrigin + L"/*"});
    EXPECT_EQ(view.filterContexts, std::vector<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>{
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL});
    EXPECT_EQ(view.handlerRegistrations,
              (std::vector<std::string>{"WebResourceRequested", "PermissionRequested",
                                        "WebMessageReceived", "ProcessFailed"}));
    EXPECT_EQ(view.navigations, std::vector<std::wstring>{kIndex});
    ASSERT_EQ(view.served.size(), 1u);
    EXPECT_TRUE(view.served[0].answered);
    EXPECT_EQ(view.served[0].status, 200);
    EXPECT_EQ(view.served[0].reason, L"OK");
    EXPECT_EQ(view.served[0].headers, L"Content-Type: text/html; charset=utf-8");
    EXPECT_EQ(view.served[0].body, html);
    // Normal mode: 1 by 1 at the client origin, at the bottom of the z-order.
    EXPECT_TRUE(SameRect(RectInParent(view.window), RECT{0, 0, 1, 1}))
        << Describe(RectInParent(view.window));
    EXPECT_TRUE(IsWindowVisible(view.window));
}

TEST_F(CallEngineTest, EveryPathUnderTheOriginGetsThePageAndOtherHostsDoNot) {
    StartReady("<p>page</p>");
    const struct {
        std::wstring uri;
        bool answered;
    } cases[] = {
        {kOrigin + L"/app.js", true},
        {kOrigin + L"/img/logo.png?v=2", true},
        {kOrigin + L"/favicon.ico", true},
        {L"https://callengine.halvotra.internal.example.com/app.js", false},
        {L"https://example.com/callengine.halvotra.internal/", false},
    };
    for (const auto& c : cases) {
        const auto served = engine->RequestResource(Last(), c.uri);
        EXPECT_EQ(served.answered, c.answered) << std::string(c.uri.begin(), c.uri.end());
        if (c.answered) {
            EXPECT_EQ(served.status, 200);
            EXPECT_EQ(served.headers, L"Content-Type: text/html; charset=utf-8");
            EXPECT_EQ(served.body, "<p>page</p>");
        }
    }
}

TEST_F(CallEngineTest, TwoStartsBeforeTheViewExistsMakeOneViewShowingTheSecondText) {
    // The browser's answers wait until both starts have reached the main thread, however busy the
    // machine is: otherwise the second start could find the view ready.
    engine->SetHeld(true);
    auto first = runtime->StartPromise("CallEngineControl", "start", json::array({"first"}));
    auto second = runtime->StartPromise("CallEngineControl", "start", json::array({"second"}));
    runtime->Call("CallEngineControl", "addListener", json::array({"callEngineMessage"}));
    auto reached = std::make_shared<bool>(false);
    runtime->Instance().UIDispatcher().Post([reached] { *reached = true; });
    ASSERT_TRUE(PumpUntil([&] { return *reached; }));
    engine->SetHeld(false);
    const PromiseResult secondResult = second.Wait();
    const PromiseResult firstResult = first.Wait();
    Settle();
    EXPECT_TRUE(firstResult.resolved) << firstResult.message;
    EXPECT_TRUE(secondResult.resolved) << secondResult.message;
    EXPECT_EQ(engine->EnvironmentRequests().size(), 1u);
    ASSERT_EQ(engine->ViewCount(), 1u);
    ASSERT_EQ(View().served.size(), 1u);
    EXPECT_EQ(View().served[0].body, "second");
}

TEST_F(CallEngineTest, StartOnAReadyViewLoadsTheNewTextWithoutANewView) {
    StartReady("old");
    StartReady("new");
    EXPECT_EQ(engine->ViewCount(), 1u);
    EXPECT_EQ(engine->EnvironmentRequests().size(), 1u);
    EXPECT_EQ(View().navigations, (std::vector<std::wstring>{kIndex, kIndex}));
    ASSERT_EQ(View().served.size(), 2u);
    EXPECT_EQ(View().served[1].body, "new");

    CallAndSettle("CallEngineControl", "reload");
    ASSERT_EQ(View().served.size(), 3u);
    EXPECT_EQ(View().served[2].body, "new");
    CallAndSettle("CallEngineControl", "openDevTools");
    EXPECT_EQ(View().devToolsOpened, 1);
}

TEST_F(CallEngineTest, EachFailedCreationRejectsWithItsTextAndTheNextStartTriesAgain) {
    const struct {
        const char* what;
        void (*inject)(ScriptedBrowser::Engine&);
        const char* message;
    } cases[] = {
        {"environment call fails",
         [](ScriptedBrowser::Engine& e) { e.FailNextEnvironment(StepFailure::AtOnce); },
         "WEBVIEW2_RUNTIME_UNAVAILABLE"},
        {"environment completion fails",
         [](ScriptedBrowser::Engine& e) { e.FailNextEnvironment(StepFailure::InCompletion); },
         "WEBVIEW2_RUNTIME_UNAVAILABLE"},
        {"no environment",
         [](ScriptedBrowser::Engine& e) { e.FailNextEnvironment(StepFailure::Null); },
         "WEBVIEW2_RUNTIME_UNAVAILABLE"},
        {"controller call fails",
         [](ScriptedBrowser::Engine& e) { e.FailNextController(StepFailure::AtOnce); },
         "WEBVIEW2_CONTROLLER_FAILED"},
        {"controller completion fails",
         [](ScriptedBrowser::Engine& e) { e.FailNextController(StepFailure::InCompletion); },
         "WEBVIEW2_CONTROLLER_FAILED"},
        {"no controller",
         [](ScriptedBrowser::Engine& e) { e.FailNextController(StepFailure::Null); },
         "WEBVIEW2_CONTROLLER_FAILED"},
        {"no web view", [](ScriptedBrowser::Engine& e) { e.NextControllerHasNoWebView(); },
         "WEBVIEW2_CONTROLLER_FAILED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetCallEngineForTesting();
        const size_t environmentsBefore = engine->EnvironmentRequests().size();
        const size_t viewsBefore = engine->ViewCount();
        c.inject(*engine);
        const PromiseResult failed = Start("x");
        ASSERT_TRUE(failed.settled);
        EXPECT_FALSE(failed.resolved);
        EXPECT_EQ(failed.code, "EUNSPECIFIED");
        EXPECT_EQ(failed.message, c.message);
        // The failure cleared the in-progress flag: the next start creates anew, with a new
        // environment, and gets a view.
        const PromiseResult retried = Start("y");
        EXPECT_TRUE(retried.resolved) << retried.message;
        EXPECT_EQ(engine->EnvironmentRequests().size(), environmentsBefore + 2);
        ASSERT_GT(engine->ViewCount(), viewsBefore);
        ASSERT_FALSE(View().served.empty());
        EXPECT_EQ(View().served.back().body, "y");
    }
}

TEST_F(CallEngineTest, ACompletionTheBrowserDropsTakesItsPromiseAlong) {
    engine->SetHeld(true);
    auto pending = runtime->StartPromise("CallEngineControl", "start", json::array({"x"}));
    ASSERT_TRUE(PumpUntil([&] { return engine->PendingWork() == 1; }));
    engine.reset();
    const PromiseResult result = pending.Wait();
    EXPECT_FALSE(result.resolved);
    EXPECT_EQ(result.message, "Promise destroyed.");
}

TEST_F(CallEngineTest, WithoutAMainWindowStartRejectsNoWindow) {
    MainWindowHandle = nullptr;
    const PromiseResult result = Start("x");
    EXPECT_EQ(result.message, "NO_WINDOW");
    EXPECT_TRUE(engine->EnvironmentRequests().empty());
}

TEST_F(CallEngineTest, CameraAndMicrophoneAreAllowedOnlyForTheEngineOrigin) {
    StartReady();
    const struct {
        COREWEBVIEW2_PERMISSION_KIND kind;
        std::wstring uri;
        COREWEBVIEW2_PERMISSION_STATE expected;
    } cases[] = {
        {COREWEBVIEW2_PERMISSION_KIND_CAMERA, kIndex, COREWEBVIEW2_PERMISSION_STATE_ALLOW},
        {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, kOrigin, COREWEBVIEW2_PERMISSION_STATE_ALLOW},
        {COREWEBVIEW2_PERMISSION_KIND_CAMERA, L"https://callengine.halvotra.internalx/",
         COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
        {COREWEBVIEW2_PERMISSION_KIND_CAMERA, L"https://callengine.halvotra.internal:8443/",
         COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
        {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, L"http://callengine.halvotra.internal/",
         COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
        {COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, kIndex, COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
        {COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, kIndex, COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine->RequestPermission(Last(), c.kind, c.uri), c.expected)
            << c.kind << " " << std::string(c.uri.begin(), c.uri.end());
    }
}

TEST_F(CallEngineTest, PageMessagesArriveAsUtf8AndNonStringsAreDropped) {
    StartReady();
    ASSERT_TRUE(engine->PostThroughBridge(Last(), L"hello"));
    ASSERT_TRUE(engine->PostThroughBridge(Last(), L"42"));
    ASSERT_TRUE(engine->PostThroughBridge(Last(), std::wstring(L"a\xD800"
                                                               L"b")));
    ASSERT_TRUE(engine->PostThroughBridge(Last(), std::wstring(L"\xDC00")));
    ASSERT_TRUE(engine->PostThroughBridge(Last(), L""));
    engine->PostWithBrowserFunction(Last(), std::nullopt);
    engine->PostWithBrowserFunction(Last(), std::wstring(L"\x20AC direct"));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"hello", "42",
                                                    "a\xEF\xBF\xBD"
                                                    "b",
                                                    "\xEF\xBF\xBD", "", "\xE2\x82\xAC direct"}));
}

TEST_F(CallEngineTest, ScriptsRunInThePageWithIllFormedUtf8Replaced) {
    // Before a view exists a script is dropped.
    CallAndSettle("CallEngineControl", "postToEngine", json::array({"lost()"}));
    StartReady();
    for (const char* script : {"go(1)", "x\xFFy", "\xE2\x82", "", "caf\xC3\xA9"})
        CallAndSettle("CallEngineControl", "postToEngine", json::array({script}));
    EXPECT_EQ(View().executedScripts,
              (std::vector<std::wstring>{L"go(1)", L"x\xFFFDy", L"\xFFFD", L"", L"caf\xE9"}));
}

TEST_F(CallEngineTest, VideoModeAtOneAndAHalfScaleCoversTheClientLessTheBandsAboveOtherChildren) {
    UseDpi(144);
    SetClientSize(1200, 900);
    // A browser window that was already there belongs to someone else, and an ordinary child.
    const HWND foreign = CreateWindowExW(0, L"Chrome_WidgetWin_1", L"", WS_CHILD | WS_VISIBLE, 5, 5,
                                         50, 50, main, nullptr, GetModuleHandleW(nullptr), nullptr);
    const HWND sibling = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100,
                                         main, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(foreign && sibling);
    StartReady();
    const auto& view = View();
    EXPECT_EQ(GetWindow(view.window, GW_HWNDNEXT), nullptr) << "normal mode: bottom of z-order";

    SetLayout({{"mode", "video"}, {"reservedTop", 33.5}, {"reservedBottom", 40}});
    EXPECT_TRUE(SameRect(RectInParent(view.window), RECT{0, 50, 1200, 840}))
        << Describe(RectInParent(view.window));
    EXPECT_TRUE(SameRect(view.bounds.back(), RECT{0, 50, 1200, 840}));
    EXPECT_EQ(GetWindow(main, GW_CHILD), view.window) << "video mode: above the other children";
    const auto transparent = [](HWND w) {
        return (GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TRANSPARENT) != 0;
    };
    EXPECT_TRUE(transparent(view.window));
    EXPECT_TRUE(transparent(view.inner));
    EXPECT_FALSE(transparent(view.render)) << "only the browser's window class family";
    EXPECT_FALSE(transparent(foreign));
    EXPECT_TRUE(SameRect(RectInParent(foreign), RECT{5, 5, 55, 55}));

    // Leaving video mode: back to 1 by 1 at the bottom; the style stays.
    SetLayout(json::object());
    EXPECT_TRUE(SameRect(RectInParent(view.window), RECT{0, 0, 1, 1}));
    EXPECT_EQ(GetWindow(view.window, GW_HWNDNEXT), nullptr);
    EXPECT_TRUE(transparent(view.window));
    DestroyWindow(foreign);
    DestroyWindow(sibling);
}

TEST_F(CallEngineTest, ABrowserWindowThatVanishesIsFoundAgain) {
    SetClientSize(800, 600);
    StartReady();
    SetLayout({{"mode", "video"}});
    // The browser replaces its window (as after a crash of its process).
    DestroyWindow(View().window);
    const HWND replacement =
        CreateWindowExW(0, L"Chrome_WidgetWin_1", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, main,
                        nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(replacement, nullptr);
    SetWindowPos(replacement, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    SetLayout({{"mode", "video"}, {"reservedTop", 20}});
    EXPECT_TRUE(SameRect(View().bounds.back(), RECT{0, 20, 800, 600}));
    EXPECT_EQ(GetWindow(main, GW_CHILD), replacement);
    EXPECT_TRUE(GetWindowLongPtrW(replacement, GWL_EXSTYLE) & WS_EX_TRANSPARENT);
    DestroyWindow(replacement);
}

TEST_F(CallEngineTest, LayoutArgumentsChooseTheMode) {
    SetClientSize(800, 600);
    // Stored before the view exists, applied when it comes.
    SetLayout({{"mode", "video"}, {"reservedTop", 10}});
    StartReady();
    EXPECT_TRUE(SameRect(View().bounds.back(), RECT{0, 10, 800, 600}));
    const RECT normal{0, 0, 1, 1}, full{0, 0, 800, 600};
    const struct {
        const char* what;
        json layout;
        RECT expected;
    } cases[] = {
        {"mode is case-sensitive", {{"mode", "Video"}}, normal},
        {"other mode with fullscreen", {{"mode", "Video"}, {"fullscreen", true}}, full},
        {"video ignores fullscreen false", {{"mode", "video"}, {"fullscreen", false}}, full},
        {"fullscreen text", {{"fullscreen", "yes"}}, full},
        {"not an object", "video", normal},
        {"null bands", {{"mode", "video"}, {"reservedTop", nullptr}}, full},
        {"band as text", {{"mode", "video"}, {"reservedBottom", " 100 "}}, {0, 0, 800, 500}},
        {"band text that is no number", {{"mode", "video"}, {"reservedBottom", "1px"}}, full},
        {"bottom band of the whole height", {{"mode", "video"}, {"reservedBottom", 600}}, full},
    };
    for (const auto& c : cases) {
        SetLayout(c.layout);
        EXPECT_TRUE(SameRect(View().bounds.back(), c.expected))
            << c.what << ": " << Describe(View().bounds.back());
    }
}

TEST_F(CallEngineTest, MainWindowResizesLayTheViewOutAgainOnlyInVideoMode) {
    SetClientSize(800, 600);
    StartReady();
    const size_t before = View().bounds.size();
    SetClientSize(900, 650);
    Settle();
    EXPECT_EQ(View().bounds.size(), before) << "normal mode ignores resizes";

    SetLayout({{"mode", "video"}});
    SetClientSize(1000, 700);
    Settle();
    EXPECT_TRUE(SameRect(View().bounds.back(), RECT{0, 0, 1000, 700}));
    EXPECT_TRUE(SameRect(RectInParent(View().window), RECT{0, 0, 1000, 700}));
}

TEST_F(CallEngineTest, ADpiChangeWithoutAResizeScalesTheVideoBandsAgain) {
    SetClientSize(800, 600);
    StartReady();
    SetLayout({{"mode", "video"}, {"reservedTop", 40}, {"reservedBottom", 20}});
    ASSERT_TRUE(SameRect(View().bounds.back(), RECT{0, 40, 800, 580}))
        << Describe(View().bounds.back());
    // 120 DPI: 40 x 1.25 = 50 at the top, 20 x 1.25 = 25 at the bottom.
    UseDpi(120);
    RECT suggested = WindowRectOf(main);
    SendMessageW(main, WM_DPICHANGED, MAKEWPARAM(120, 120), reinterpret_cast<LPARAM>(&suggested));
    Settle();
    EXPECT_TRUE(SameRect(View().bounds.back(), RECT{0, 50, 800, 575}))
        << Describe(View().bounds.back());
    EXPECT_TRUE(SameRect(RectInParent(View().window), RECT{0, 50, 800, 575}))
        << Describe(RectInParent(View().window));
}

TEST_F(CallEngineTest, EventsThatCannotBeEmittedAreDroppedAndTheViewGoesOn) {
    StartReady();
    RuntimeWhoseEmitterThrows failing;
    failing.MakeModule(L"CallEngineControl");
    ASSERT_TRUE(engine->PostThroughBridge(Last(), L"lost"));
    engine->FailProcess(Last());
    EXPECT_EQ(failing.Attempts(), 2);

    TestRuntime next;
    next.Call("CallEngineControl", "addListener", json::array({"callEngineMessage"}));
    ASSERT_TRUE(engine->PostThroughBridge(Last(), L"heard"));
    ASSERT_EQ(next.Events().size(), 1u);
    EXPECT_EQ(next.Events()[0].argument, "heard");
}

TEST_F(CallEngineTest, ProcessFailuresAreReportedAndTheViewIsKept) {
    StartReady("page");
    engine->FailProcess(Last());
    engine->FailProcess(Last());
    const auto terminated = EventsNamed("callEngineTerminated");
    ASSERT_EQ(terminated.size(), 2u);
    EXPECT_EQ(terminated[0].argument, json::object());
    StartReady("again");
    EXPECT_EQ(engine->ViewCount(), 1u);
    EXPECT_EQ(engine->EnvironmentRequests().size(), 1u);
    EXPECT_EQ(View().served.back().body, "again");
}

TEST_F(CallEngineTest, TheSinksFollowTheNewestModuleObject) {
    StartReady();
    TestRuntime second;  // its module object, made by its first call, takes the sinks
    second.Call("CallEngineControl", "addListener", json::array({"callEngineMessage"}));
    runtime->DestroyModule("CallEngineControl");  // the older one leaves them alone
    ASSERT_TRUE(engine->PostThroughBridge(Last(), L"to the newest"));
    engine->FailProcess(Last());
    ASSERT_EQ(second.Events().size(), 2u);
    EXPECT_EQ(second.Events()[0].name, "callEngineMessage");
    EXPECT_EQ(second.Events()[0].argument, "to the newest");
    EXPECT_EQ(second.Events()[1].name, "callEngineTerminated");
    EXPECT_TRUE(runtime->Events().empty());

    second.DestroyModule("CallEngineControl");
    ASSERT_TRUE(engine->PostThroughBridge(Last(), L"nobody listens"));
    EXPECT_EQ(second.Events().size(), 2u);
}

TEST_F(CallEngineTest, WithoutAUiDispatcherPromisesAreDestroyedAndNothingRuns) {
    TestRuntime::Options options;
    options.useUIDispatcher = false;
    TestRuntime bare(options);
    const PromiseResult result = bare.CallPromise("CallEngineControl", "start", json::array({"x"}));
    EXPECT_FALSE(result.resolved);
    EXPECT_EQ(result.message, "Promise destroyed.");
    bare.Call("CallEngineControl", "setLayout", json::array({json{{"mode", "video"}}}));
    bare.Call("CallEngineControl", "postToEngine", json::array({"x()"}));
    Settle();
    EXPECT_TRUE(engine->EnvironmentRequests().empty());
}

// Both modules: where the user-data folder goes without the known folder, and what a start says
// when no folder at all can be had.
TEST_F(WebEngineTest, UserDataFoldersFallBackToTheTempFolderAndStartsFailWithoutOne) {
    struct Restore {
        wchar_t tmp[MAX_PATH] = {};
        wchar_t temp[MAX_PATH] = {};
        Restore() {
            GetEnvironmentVariableW(L"TMP", tmp, MAX_PATH);
            GetEnvironmentVariableW(L"TEMP", temp, MAX_PATH);
        }
        ~Restore() {
            SetEnvironmentVariableW(L"TMP", tmp[0] ? tmp : nullptr);
            SetEnvironmentVariableW(L"TEMP", temp[0] ? temp : nullptr);
            SetKnownFolderLookupFailsForTesting(false);
        }
    } restore;
    const struct {
        const char* module;
        const char* method;
        json args;
        const wchar_t* folder;
        const char* failure;
    } cases[] = {
        {"CallEngineControl", "start", json::array({"x"}), L"WebView2", "CALL_ENGINE_START_FAILED"},
        {"MeetWebViewControl", "open", json::array({"https://m.example/", ""}), L"WebView2Meet",
         "MEET_WEBVIEW_START_FAILED"},
    };
    SetKnownFolderLookupFailsForTesting(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        const std::wstring missing = AppTempFolder() + L"\\no such folder";
        SetEnvironmentVariableW(L"TMP", missing.c_str());
        SetEnvironmentVariableW(L"TEMP", missing.c_str());
        const PromiseResult failed = runtime->CallPromise(c.module, c.method, c.args);
        EXPECT_EQ(failed.message, c.failure);
        EXPECT_TRUE(engine->EnvironmentRequests().empty());

        SetEnvironmentVariableW(L"TMP", restore.tmp[0] ? restore.tmp : nullptr);
        SetEnvironmentVariableW(L"TEMP", restore.temp[0] ? restore.temp : nullptr);
        const PromiseResult started = runtime->CallPromise(c.module, c.method, c.args);
        EXPECT_TRUE(started.resolved) << started.message;
        ASSERT_EQ(engine->EnvironmentRequests().size(), 1u);
        EXPECT_EQ(engine->EnvironmentRequests()[0].userDataFolder,
                  JoinPath(AppTempFolder(), c.folder));
        Settle();
        ResetCallEngineForTesting();
        ResetMeetViewForTesting();
        engine = std::make_unique<ScriptedBrowser::Engine>(kExpectedBridgeScript);
    }
}

class NoBrowserRuntimeTest : public testing::Test {};

// This machine has no browser runtime: both modules say so and the program goes on.
TEST_F(NoBrowserRuntimeTest, StartAndOpenRejectRuntimeUnavailableEveryTime) {
    const HWND main = CreateWindowExW(0, L"STATIC", L"main", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(main, nullptr);
    MainWindowHandle = main;
    {
        TestRuntime runtime;
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto start =
                runtime.CallPromise("CallEngineControl", "start", json::array({"x"}));
            EXPECT_EQ(start.message, "WEBVIEW2_RUNTIME_UNAVAILABLE");
            const auto open =
                runtime.CallPromise("MeetWebViewControl", "open", json::array({"https://a/", ""}));
            EXPECT_EQ(open.message, "WEBVIEW2_RUNTIME_UNAVAILABLE");
        }
        runtime.Call("CallEngineControl", "postToEngine", json::array({"x()"}));
        runtime.Call("MeetWebViewControl", "close");
        // Still answering.
        EXPECT_EQ(runtime.CallPromise("CallEngineControl", "start", json::array({"x"})).message,
                  "WEBVIEW2_RUNTIME_UNAVAILABLE");
    }
    ResetCallEngineForTesting();
    ResetMeetViewForTesting();
    MainWindowHandle = nullptr;
    DestroyWindow(main);
}

}  // namespace
}  // namespace HalvotraWindows::Testing
