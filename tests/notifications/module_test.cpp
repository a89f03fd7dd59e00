// RNWinNotifications in a process whose registration succeeds: what each call shows, removal by
// tag, suppression while the main window is in front, requestPermission, rejections, and what a
// click does to a real main window and to JavaScript.
#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/CompReactPackageProvider.h"
#include "common/MainWindow.h"
#include "modules/notifications/NotificationsModule.h"
#include "platform/winrt/Error.h"
#include "tests/notifications/NotificationTesting.h"
#include "tests/support/SystemText.h"

namespace HalvotraWindows {
namespace {

using Microsoft::Windows::AppNotifications::AppNotificationArgumentMap;
using Microsoft::Windows::AppNotifications::AppNotificationSetting;
using Microsoft::Windows::AppNotifications::NotificationCenterForTesting;
using Testing::AwaitClick;
using Testing::BringForward;
using Testing::CountingWindow;
using Testing::DescribeCenter;
using Testing::json;
using Testing::PromiseResult;
using Testing::PumpFor;
using Testing::PumpUntil;
using Testing::TestRuntime;
using namespace std::chrono_literals;

// Name under which TestRuntime reaches the module; every call and promise in these tests goes
// through it.
constexpr char kModule[] = "RNWinNotifications";

// Builds the expected form of one notification as DescribeCenter reports it: the given text lines,
// not muted, scenario 0, no buttons, an empty tag, and arguments that default to a single open
// action.
json Plain(json texts, json arguments = json::array({{"action", "open"}})) {
    return json{{"texts", std::move(texts)},         {"muted", false},
                {"arguments", std::move(arguments)}, {"scenario", 0},
                {"buttons", json::array()},          {"tag", ""}};
}

// Expected form of a call notification: scenario 3, the callId added to the open arguments, and
// two buttons whose arguments carry answer or decline with the same callId. For callId "c-7", all
// three argument lists hold "c-7".
json IncomingCall(json texts, const std::string& callId) {
    json call = Plain(std::move(texts), json::array({{"action", "open"}, {"callId", callId}}));
    call["scenario"] = 3;
    call["buttons"] = json::array(
        {json::array({"Answer", json::array({{"action", "answer"}, {"callId", callId}})}),
         json::array({"Decline", json::array({{"action", "decline"}, {"callId", callId}})})});
    return call;
}

// Takes the notification by value, so the caller's json stays as it was; returns the copy with one
// key replaced.
json With(json notification, const std::string& key, json value) {
    notification[key] = std::move(value);
    return notification;
}

// Fixture whose tests each start and end with an emptied test centre; MainWindowHandle is cleared
// after each test so no later test sees a window that was destroyed with an earlier one.
class NotificationsTest : public testing::Test {
protected:
    // Clears shown notifications and any setting or failure an earlier test left in the test
    // centre.
    void SetUp() override { NotificationCenterForTesting::Reset(); }
    void TearDown() override {
        NotificationCenterForTesting::Reset();
        MainWindowHandle = nullptr;
    }

    // Calls displayNotification with the options as its only argument and returns the settled
    // promise.
    PromiseResult Display(const json& options) {
        return rt.CallPromise(kModule, "displayNotification", json::array({options}));
    }
    // Shows a notification and returns its id in the centre.
    uint32_t Show(const json& options) {
        // A show counts only if the promise resolves with true; the returned id is that of the
        // last notification in the centre, or 0 when the centre is empty.
        const PromiseResult result = Display(options);
        EXPECT_TRUE(result.resolved && result.value == true) << result.message;
        const auto shown = NotificationCenterForTesting::Shown();
        return shown.empty() ? 0 : shown.back().Id;
    }
    // Collects the argument of every event emitted so far, checking that each one went out through
    // RCTDeviceEventEmitter as callNotificationAction.
    std::vector<json> EventArguments() const {
        std::vector<json> arguments;
        for (const auto& event : rt.Events()) {
            EXPECT_EQ(event.emitter, "RCTDeviceEventEmitter");
            EXPECT_EQ(event.name, "callNotificationAction");
            arguments.push_back(event.argument);
        }
        return arguments;
    }

    // Runtime that hosts the module for the fixture; calls, promises and emitted events all pass
    // through it.
    TestRuntime rt;
};

// Each case gives the arguments of displayNotification and the one notification the centre should
// then hold. An argument that is not an object gives a single empty line. An empty or null title
// or subtitle is dropped, but a title without a body still gets an empty second line. Numbers and
// booleans become text, and id becomes the tag, so 1000000.0 becomes "1e+06". A truthy silent
// mutes the notification. Only the exact-case call category with a non-empty callId gives the call
// form.
TEST_F(NotificationsTest, OptionsAreReadIntoTheNotificationsForm) {
    const std::string call = "HALVOTRA_INCOMING_CALL";
    const struct {
        const char* what;
        json args;
        json expected;
    } cases[] = {
        {"no argument", json::array(), Plain({""})},
        {"a string", json::array({"hello"}), Plain({""})},
        {"an array", json::array({json::array({1, 2})}), Plain({""})},
        {"all three lines", json::array({{{"title", "T"}, {"subtitle", "S"}, {"body", "B"}}}),
         Plain({"T", "S", "B"})},
        {"body alone", json::array({{{"title", ""}, {"subtitle", nullptr}, {"body", "B"}}}),
         Plain({"B"})},
        {"body missing", json::array({{{"title", "T"}}}), Plain({"T", ""})},
        {"values as text",
         json::array({{{"title", 42}, {"subtitle", 1.5}, {"body", true}, {"id", 1000000.0}}}),
         With(Plain({"42", "1.5", "true"}), "tag", "1e+06")},
        {"object and array texts", json::array({{{"title", {{"a", 1}}}, {"body", {1}}}}),
         Plain({""})},
        {"unicode texts",
         json::array({{{"title",
                        "Gr\xC3\xBC\xC3\x9F"
                        "e"},
                       {"body", "\xE6\x97\xA5"}}}),
         Plain({"Gr\xC3\xBC\xC3\x9F"
                "e",
                "\xE6\x97\xA5"})},
        {"silent as yes", json::array({{{"silent", "yes"}}}), With(Plain({""}), "muted", true)},
        {"silent as 1", json::array({{{"silent", 1}}}), With(Plain({""}), "muted", true)},
        {"silent as no", json::array({{{"silent", "no"}}}), Plain({""})},
        {"tagged", json::array({{{"id", "t-1"}, {"body", "B"}}}), With(Plain({"B"}), "tag", "t-1")},
        {"incoming call",
         json::array({{{"title", "Ann"}, {"categoryId", call}, {"data", {{"callId", "c-7"}}}}}),
         IncomingCall({"Ann", ""}, "c-7")},
        {"numeric callId", json::array({{{"categoryId", call}, {"data", {{"callId", 12345}}}}}),
         IncomingCall({""}, "12345")},
        {"call category without data", json::array({{{"categoryId", call}}}), Plain({""})},
        {"call category with an empty callId",
         json::array({{{"categoryId", call}, {"data", {{"callId", ""}}}}}), Plain({""})},
        {"call category with a null callId",
         json::array({{{"categoryId", call}, {"data", {{"callId", nullptr}}}}}), Plain({""})},
        {"data as a number", json::array({{{"categoryId", call}, {"data", 5}}}), Plain({""})},
        {"category in other letter case",
         json::array({{{"categoryId", "halvotra_incoming_call"}, {"data", {{"callId", "c"}}}}}),
         Plain({""}, json::array({{"action", "open"}, {"callId", "c"}}))},
        {"plain with a callId", json::array({{{"body", "B"}, {"data", {{"callId", "c"}}}}}),
         Plain({"B"}, json::array({{"action", "open"}, {"callId", "c"}}))},
    };
    // The centre is emptied before each case, so DescribeCenter shows only that case's
    // notification.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NotificationCenterForTesting::Reset();
        const PromiseResult result = rt.CallPromise(kModule, "displayNotification", c.args);
        ASSERT_TRUE(result.resolved) << result.message;
        EXPECT_EQ(result.value, true);
        EXPECT_EQ(DescribeCenter(), json::array({c.expected}));
    }
}

// A second show with tag "a" replaces the first, and the new notification goes to the end, giving
// the order b, untagged, second a.
TEST_F(NotificationsTest, TagsReplaceAndRemoveTheirNotifications) {
    Show({{"id", "a"}, {"body", "first a"}});
    Show({{"id", "b"}, {"body", "b"}});
    Show({{"body", "untagged"}});
    Show({{"id", "a"}, {"body", "second a"}});
    // Lists the last text line of each notification in the centre, in the centre's order.
    auto bodies = [] {
        std::vector<std::string> texts;
        for (const auto& shown : DescribeCenter()) texts.push_back(shown["texts"].back());
        return texts;
    };
    EXPECT_EQ(bodies(), (std::vector<std::string>{"b", "untagged", "second a"}));

    // An empty tag removes nothing; the next removal shows the calls have run.
    rt.Call(kModule, "cancelNotification", json::array({""}));
    // Removal takes effect later on the platform's thread, so the test pumps until only two
    // notifications are left instead of checking at once.
    rt.Call(kModule, "cancelNotification", json::array({"a"}));
    ASSERT_TRUE(PumpUntil([&] { return bodies().size() == 2; }));
    EXPECT_EQ(bodies(), (std::vector<std::string>{"b", "untagged"}));

    // A tag that matches nothing leaves the centre as it was; cancelAll then empties it, again
    // asynchronously.
    rt.Call(kModule, "cancelNotification", json::array({"no such tag"}));
    rt.Call(kModule, "cancelAll");
    ASSERT_TRUE(PumpUntil([&] { return bodies().empty(); }));
}

// Badge and listener calls, including ones with extra or wrongly typed arguments, leave the shown
// notification as it was and emit nothing.
TEST_F(NotificationsTest, ListenerAndBadgeMethodsDoNothing) {
    Show({{"body", "B"}});
    rt.Call(kModule, "setBadgeCount", json::array({7}));
    rt.Call(kModule, "setBadgeCount", json::array({"x", 1}));
    rt.Call(kModule, "addListener", json::array({"callNotificationAction"}));
    rt.Call(kModule, "removeListeners", json::array({3}));
    EXPECT_EQ(DescribeCenter(), json::array({Plain({"B"})}));
    EXPECT_TRUE(rt.Events().empty());
}

// Only setting 0 counts as enabled; every other value, including 42 which is outside the enum,
// makes requestPermission resolve false.
TEST_F(NotificationsTest, RequestPermissionTellsWhetherTheSettingIsEnabled) {
    const struct {
        int setting;
        bool enabled;
    } cases[] = {{0, true},  {1, false}, {2, false}, {3, false},
                 {4, false}, {5, false}, {42, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // The int is cast to the enum so that values outside it can be fed in as well.
        NotificationCenterForTesting::SetSetting(static_cast<AppNotificationSetting>(c.setting));
        const PromiseResult result = rt.CallPromise(kModule, "requestPermission");
        ASSERT_TRUE(result.resolved);
        EXPECT_EQ(result.value, c.enabled);
    }
    // An unreadable setting falls back on the registration, which succeeded in this process.
    NotificationCenterForTesting::SetSetting(AppNotificationSetting::DisabledForUser);
    // If the setting were read, DisabledForUser would give false, so a result of true shows that
    // the registration was used instead.
    NotificationCenterForTesting::SetSettingFailure(E_ACCESSDENIED);
    const PromiseResult result = rt.CallPromise(kModule, "requestPermission");
    ASSERT_TRUE(result.resolved);
    EXPECT_EQ(result.value, true);
    // requestPermission does not register again; only the single registration of this process is
    // counted.
    EXPECT_EQ(NotificationCenterForTesting::RegisterCalls(), 1);
}

// The platform failure rejects with code EUNSPECIFIED and the system's text for the HRESULT,
// converted to UTF-8.
TEST_F(NotificationsTest, AFailedShowRejectsWithThePlatformsMessageOrNotificationFailed) {
    const std::string accessDenied = WideToUtf8(Testing::Win32MessageText(E_ACCESSDENIED));
    // Without system text the expected message would be empty, and the comparison would prove
    // nothing.
    ASSERT_FALSE(accessDenied.empty());
    NotificationCenterForTesting::SetShowFailure(E_ACCESSDENIED);
    PromiseResult result = Display({{"body", "B"}, {"id", "x"}});
    ASSERT_TRUE(result.settled);
    EXPECT_FALSE(result.resolved);
    EXPECT_EQ(result.code, "EUNSPECIFIED");
    EXPECT_EQ(result.message, accessDenied);

    // The HRESULT failure is cleared and the show then fails without any code, so the message
    // falls back to NOTIFICATION_FAILED.
    NotificationCenterForTesting::SetShowFailure(S_OK);
    NotificationCenterForTesting::SetShowFailsWithoutCode(true);
    result = Display({{"body", "B"}});
    ASSERT_TRUE(result.settled);
    EXPECT_FALSE(result.resolved);
    EXPECT_EQ(result.code, "EUNSPECIFIED");
    EXPECT_EQ(result.message, "NOTIFICATION_FAILED");
    // Neither failed attempt leaves a notification in the centre.
    EXPECT_EQ(DescribeCenter(), json::array());
}

// A code the system has no text for (Wine has none for the notification platform's own) rejects
// with the code itself, never with an empty message.
TEST_F(NotificationsTest, AFailedShowWithoutASystemTextRejectsWithItsCode) {
    constexpr HRESULT kNotificationsDisabled = static_cast<HRESULT>(0x803E0111);
    // The test means something only where the system really has no text for this code.
    ASSERT_TRUE(winrt::SystemMessageText(kNotificationsDisabled).empty());
    NotificationCenterForTesting::SetShowFailure(kNotificationsDisabled);
    const PromiseResult result = Display({{"body", "B"}});
    ASSERT_TRUE(result.settled);
    EXPECT_FALSE(result.resolved);
    // The message is the HRESULT written as 0x followed by eight upper-case hex digits.
    EXPECT_EQ(result.message, "0x803E0111");
}

// The main window is in front when it is the foreground window and not minimised. Other test
// programs share the display and may take the foreground at any moment, so a case that needs the
// main window to be the foreground window is tried again when the foreground moved meanwhile.
TEST_F(NotificationsTest, SuppressionOnlyWhileTheMainWindowIsInFront) {
    // Only InFront with a truthy flag suppresses: the promise resolves false and nothing is shown.
    // A string "yes" counts as truthy here.
    enum class State { InFront, MinimisedInFront, BehindAnother, NoMainWindow };
    const struct {
        const char* what;
        State state;
        json suppress;
        bool shown;
    } cases[] = {
        {"in front", State::InFront, true, false},
        {"in front, flag as yes", State::InFront, "yes", false},
        {"in front, flag off", State::InFront, false, true},
        {"in front, flag missing", State::InFront, nullptr, true},
        {"foreground but minimised", State::MinimisedInFront, true, true},
        {"another window in front", State::BehindAnother, true, true},
        {"no main window", State::NoMainWindow, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool minimised = c.state == State::MinimisedInFront;
        // A fresh window for each case, shown minimised or restored; it is destroyed at the end of
        // the iteration.
        CountingWindow main(minimised ? CountingWindow::Shown::Minimised
                                      : CountingWindow::Shown::Restored);
        ASSERT_NE(main.Handle(), nullptr);
        // In NoMainWindow the window still exists and is made foreground, but the module is not
        // told of it.
        MainWindowHandle = c.state == State::NoMainWindow ? nullptr : main.Handle();
        json options = {{"body", "B"}};
        // The "flag missing" case leaves the key out altogether rather than sending null.
        if (!c.suppress.is_null()) options["suppressWhenVisible"] = c.suppress;
        // A window shown without activation is never in front unless made so.
        const bool front = c.state != State::BehindAnother;
        PromiseResult result;
        // An attempt counts only if the foreground matches front both before and after the
        // display. Otherwise result is reset to unsettled and the case is tried again, up to 20
        // times. The centre is reset each time, so a show from a discarded attempt is not counted.
        for (int attempt = 0; attempt < 20 && !result.settled; ++attempt) {
            NotificationCenterForTesting::Reset();
            if (front) {
                SetForegroundWindow(main.Handle());
                // Waits up to 2s for the foreground to arrive; if it does not, the attempt is
                // skipped without calling displayNotification.
                if (!PumpUntil([&] { return GetForegroundWindow() == main.Handle(); }, 2s))
                    continue;
            }
            result = Display(options);
            // If another program took or gave back the foreground during the call, the outcome is
            // discarded.
            if ((GetForegroundWindow() == main.Handle()) != front) result = PromiseResult{};
        }
        ASSERT_TRUE(result.resolved) << result.message;
        EXPECT_EQ(result.value, c.shown);
        EXPECT_EQ(NotificationCenterForTesting::Shown().size(), c.shown ? 1u : 0u);
        // displayNotification neither restores nor minimises the window, whatever it decided.
        EXPECT_EQ(IsIconic(main.Handle()) != FALSE, minimised);
    }
}

// Each click, on a main window that is behind another or minimised: whether the main window came
// forward (and was restored, or left minimised), and what JavaScript heard.
TEST_F(NotificationsTest, ClicksRaiseTheWindowAndReportCallsToJavaScript) {
    // The call makes the runtime create the module object, which becomes the one that clicks
    // report to.
    rt.Call(kModule, "addListener", json::array({"callNotificationAction"}));
    // Separate window brought forward before each click, so that the main window is behind another
    // when the click comes.
    const CountingWindow backdrop;

    // Three notifications to click: a plain one, a call one, and a tagged plain one carrying a
    // callId.
    const uint32_t plain = Show({{"body", "no call"}});
    const uint32_t call =
        Show({{"categoryId", "HALVOTRA_INCOMING_CALL"}, {"data", {{"callId", "c-9"}}}});
    const uint32_t tagged = Show({{"id", "t"}, {"data", {{"callId", "c-3"}}}});
    // Expected event payload; actionId repeats the action.
    auto event = [](const std::string& action, const std::string& callId) {
        return json{{"action", action}, {"callId", callId}, {"actionId", action}};
    };
    using Map = AppNotificationArgumentMap;
    // Only an absent action, "open" or an exact-case "answer" raises the window. An event goes out
    // only when the callId is non-empty, and it carries the action as given, with open used when
    // the key is absent.
    const struct {
        const char* what;
        uint32_t id;  // 0: the raw arguments below
        std::optional<size_t> button;
        std::optional<Map> arguments;
        bool raised;
        std::optional<json> event;
    } cases[] = {
        {"plain body", plain, {}, {}, true, {}},
        {"call body", call, {}, {}, true, event("open", "c-9")},
        {"Answer", call, 0, {}, true, event("answer", "c-9")},
        {"Decline", call, 1, {}, false, event("decline", "c-9")},
        {"plain body naming a call", tagged, {}, {}, true, event("open", "c-3")},
        {"no action key", 0, {}, Map{{L"callId", L"c-1"}}, true, event("open", "c-1")},
        {"empty action",
         0,
         {},
         Map{{L"action", L""}, {L"callId", L"c-2"}},
         false,
         event("", "c-2")},
        {"action in other case",
         0,
         {},
         Map{{L"action", L"Answer"}, {L"callId", L"c"}},
         false,
         event("Answer", "c")},
        {"unknown action without a call", 0, {}, Map{{L"action", L"snooze"}}, false, {}},
        {"empty callId", 0, {}, Map{{L"action", L"answer"}, {L"callId", L""}}, true, {}},
        {"empty argument map", 0, {}, Map{}, true, {}},
    };
    // Every case runs twice: with the main window restored behind the backdrop, and with it
    // minimised.
    for (const bool minimised : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (minimised ? ", minimised" : ", behind another"));
            // Events are cleared so that each case checks only its own click.
            rt.ClearEvents();
            BringForward(backdrop.Handle());
            // A new main window per case, so its activation count and minimised state start fresh.
            CountingWindow main(minimised ? CountingWindow::Shown::Minimised
                                          : CountingWindow::Shown::Restored);
            ASSERT_NE(main.Handle(), nullptr);
            ASSERT_EQ(IsIconic(main.Handle()) != FALSE, minimised);
            MainWindowHandle = main.Handle();
            // Wine sometimes activates a window it shows without activation: the backdrop comes
            // forward again, so that the main window is inactive when the click comes.
            PumpFor(20ms);
            BringForward(backdrop.Handle());
            // Activations before this point, including any caused by the window being shown, are
            // not counted.
            main.ResetActivations();

            // A nonzero id clicks that notification, or its button when one is given; id 0
            // activates the raw argument map instead. AwaitClick yields the handler's HRESULT.
            const HRESULT handled =
                AwaitClick(c.id ? NotificationCenterForTesting::Click(c.id, c.button)
                                : NotificationCenterForTesting::Activate(
                                      std::make_shared<const Map>(*c.arguments)));
            EXPECT_EQ(handled, S_OK);
            // Another program may take the foreground back at any time, and the backdrop may
            // not have got it: a raised window shows either sign.
            if (c.raised) {
                EXPECT_TRUE(PumpUntil([&] {
                    return main.Activations() > 0 || GetForegroundWindow() == main.Handle();
                }));
            } else {
                // The activation a raise would have sent is already queued: one pass delivers it.
                PumpFor(0ms);
                EXPECT_EQ(main.Activations(), 0);
            }
            // A raise restores a minimised window, while a click that does not raise leaves it
            // minimised; a restored window stays restored either way.
            EXPECT_EQ(IsIconic(main.Handle()) != FALSE, minimised && !c.raised);
            EXPECT_EQ(EventArguments(),
                      c.event ? std::vector<json>{*c.event} : std::vector<json>{});
        }
    }
}

// A real React instance is used, so the event goes through its emitter. The test checks that the
// emission comes once, after the window is restored, on a thread that is neither the test's thread
// nor the JavaScript thread.
TEST_F(NotificationsTest, JavaScriptHearsOfTheClickOnThePlatformsThreadAfterTheRestore) {
    using namespace Microsoft::ReactNative;
    CountingWindow main(CountingWindow::Shown::Minimised);
    ASSERT_NE(main.Handle(), nullptr);
    MainWindowHandle = main.Handle();
    // Filled in by the event handler on whatever thread it runs on, and read here under the mutex.
    struct Heard {
        std::mutex mutex;
        int events = 0;
        bool iconic = true;
        DWORD thread = 0;
    };
    // Shared, so that the handler keeps its own reference to the record.
    const auto heard = std::make_shared<Heard>();
    const HWND window = main.Handle();
    ReactInstanceOptions options;
    options.PackageProviders.push_back(std::make_shared<CompReactPackageProvider>());
    options.EventHandler = [heard, window](const std::wstring&, const std::wstring&,
                                           const JSValue&) {
        std::lock_guard lock(heard->mutex);
        ++heard->events;
        // The minimised state is taken at the moment of emission, which shows whether the restore
        // came first.
        heard->iconic = IsIconic(window) != FALSE;
        heard->thread = GetCurrentThreadId();
    };
    const auto instance = ReactInstance::Create(std::move(options));
    const auto initialised = std::make_shared<std::atomic<bool>>(false);
    const auto jsThread = std::make_shared<std::atomic<DWORD>>(0);
    // The call creates the module object; its completion callback marks that the object exists.
    instance->CallMethod(L"RNWinNotifications", L"addListener", {JSValue("x")},
                         [initialised](MethodResult) { *initialised = true; });
    // Records the JavaScript thread's id so that it can be told apart from the emitting thread.
    instance->PostToJSThread([jsThread] { *jsThread = GetCurrentThreadId(); });
    ASSERT_TRUE(PumpUntil([&] { return initialised->load() && jsThread->load() != 0; }));

    ASSERT_TRUE(IsIconic(window));
    const auto arguments = std::make_shared<const AppNotificationArgumentMap>(
        AppNotificationArgumentMap{{L"action", L"answer"}, {L"callId", L"c"}});
    EXPECT_EQ(AwaitClick(NotificationCenterForTesting::Activate(arguments)), S_OK);
    // The handler wrote from another thread; the lock orders those writes before the reads below.
    std::lock_guard lock(heard->mutex);
    EXPECT_EQ(heard->events, 1);
    EXPECT_FALSE(heard->iconic);
    EXPECT_NE(heard->thread, GetCurrentThreadId());
    EXPECT_NE(heard->thread, jsThread->load());
}

TEST_F(NotificationsTest, AClickWithoutArgumentsOrMainWindowStillReachesJavaScriptByItsRules) {
    rt.Call(kModule, "addListener", json::array({"callNotificationAction"}));
    CountingWindow main(CountingWindow::Shown::Minimised);
    ASSERT_NE(main.Handle(), nullptr);

    // No argument map: nothing at all.
    MainWindowHandle = main.Handle();
    // With no argument map nothing happens: no raise, and, as the single event checked later
    // shows, no event.
    EXPECT_EQ(AwaitClick(NotificationCenterForTesting::Activate(nullptr)), S_OK);
    EXPECT_TRUE(IsIconic(main.Handle()));
    // No main window: nothing to raise, but the call is reported.
    MainWindowHandle = nullptr;
    // The call notification is shown while the module has no main window.
    const uint32_t id =
        Show({{"categoryId", "HALVOTRA_INCOMING_CALL"}, {"data", {{"callId", "c"}}}});
    // Button 0 is Answer; the call is reported, but the minimised window the module was not told
    // about stays minimised.
    EXPECT_EQ(AwaitClick(NotificationCenterForTesting::Click(id, 0)), S_OK);
    EXPECT_TRUE(IsIconic(main.Handle()));
    EXPECT_EQ(
        EventArguments(),
        std::vector<json>{json({{"action", "answer"}, {"callId", "c"}, {"actionId", "answer"}})});
    // A click on something that is not there is the platform's error, not the handler's.
    EXPECT_EQ(AwaitClick(NotificationCenterForTesting::Click(id, 2)), E_INVALIDARG);
}

TEST_F(NotificationsTest, AClickBeforeAnyModuleObjectRaisesTheWindowAndIsNotReplayed) {
    // Start-up registers before the runtime makes any module object.
    EnsureRegistered();
    // Registration alone binds no sink.
    ASSERT_FALSE(CopyNotificationActionSink());
    CountingWindow main(CountingWindow::Shown::Minimised);
    ASSERT_NE(main.Handle(), nullptr);
    MainWindowHandle = main.Handle();

    const auto arguments = std::make_shared<const AppNotificationArgumentMap>(
        AppNotificationArgumentMap{{L"action", L"answer"}, {L"callId", L"early"}});
    EXPECT_EQ(AwaitClick(NotificationCenterForTesting::Activate(arguments)), S_OK);
    // With no module object, the click still raises and restores the main window.
    EXPECT_TRUE(PumpUntil([&] { return main.Activations() > 0; }));
    EXPECT_FALSE(IsIconic(main.Handle()));

    // Creating the module object after the click must not deliver the earlier click; the pump
    // gives any such replay time to appear.
    rt.Call(kModule, "addListener", json::array({"callNotificationAction"}));
    PumpFor(100ms);
    EXPECT_TRUE(rt.Events().empty());
}

// Every emission throws, yet each click returns S_OK and still restores the window.
TEST_F(NotificationsTest, AClickWhoseEventCannotBeEmittedStillRaisesTheWindowAndSucceeds) {
    using namespace Microsoft::ReactNative;
    CountingWindow main(CountingWindow::Shown::Minimised);
    ASSERT_NE(main.Handle(), nullptr);
    MainWindowHandle = main.Handle();
    // A runtime whose emitter fails, as one being torn down or out of memory would.
    const auto attempts = std::make_shared<std::atomic<int>>(0);
    ReactInstanceOptions options;
    options.PackageProviders.push_back(std::make_shared<CompReactPackageProvider>());
    options.EventHandler = [attempts](const std::wstring&, const std::wstring&, const JSValue&) {
        ++*attempts;
        throw std::runtime_error("the runtime is gone");
    };
    const auto instance = ReactInstance::Create(std::move(options));
    const auto initialised = std::make_shared<std::atomic<bool>>(false);
    instance->CallMethod(L"RNWinNotifications", L"addListener", {JSValue("x")},
                         [initialised](MethodResult) { *initialised = true; });
    ASSERT_TRUE(PumpUntil([&] { return initialised->load(); }));

    const auto arguments = std::make_shared<const AppNotificationArgumentMap>(
        AppNotificationArgumentMap{{L"action", L"answer"}, {L"callId", L"c"}});
    EXPECT_EQ(AwaitClick(NotificationCenterForTesting::Activate(arguments)), S_OK);
    // One emission attempt per click; a failed one is not retried.
    EXPECT_EQ(attempts->load(), 1);
    EXPECT_FALSE(IsIconic(main.Handle()));
    // The next click is handled the same way.
    EXPECT_EQ(AwaitClick(NotificationCenterForTesting::Activate(arguments)), S_OK);
    EXPECT_EQ(attempts->load(), 2);
}

// Removals take effect on the platform's thread, later. Held there, each would take effect after
// the show that JavaScript asked for after it, unless the show waits for it.
TEST_F(NotificationsTest, AShowAfterARemovalIsNotUndoneByTheRemoval) {
    const struct {
        const char* method;
        json args;
    } cases[] = {
        {"cancelNotification", json::array({"x"})},
        {"cancelAll", json::array()},
    };
    // The same sequence runs for both kinds of removal, each starting from an empty centre and one
    // "old" notification tagged x.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        NotificationCenterForTesting::Reset();
        Show({{"id", "x"}, {"body", "old"}});
        const int removalsBefore = NotificationCenterForTesting::RemovalsStarted();
        // While held, a started removal does not take effect until it is released.
        NotificationCenterForTesting::HoldRemovals(true);
        rt.Call(kModule, c.method, c.args);
        // The removal has started by the time the call returns, and is still held.
        ASSERT_EQ(NotificationCenterForTesting::RemovalsStarted(), removalsBefore + 1);
        // Starts the show without waiting for its promise, so it can wait behind the held removal.
        auto shown = rt.StartPromise(kModule, "displayNotification",
                                     json::array({{{"id", "x"}, {"body", "new"}}}));
        // Calls run one at a time: once this one has returned, displayNotification has too.
        rt.Call(kModule, "setBadgeCount", json::array({0}));
        // Releasing lets the removal finish, and the show that waited for it then takes effect.
        NotificationCenterForTesting::HoldRemovals(false);
        const PromiseResult result = shown.Wait();
        ASSERT_TRUE(result.resolved) << result.message;
        EXPECT_EQ(result.value, true);
        // All removals have finished before the centre is read, so a removal landing late would
        // show up as a missing "new".
        ASSERT_TRUE(PumpUntil([] {
            return NotificationCenterForTesting::RemovalsDone() ==
                   NotificationCenterForTesting::RemovalsStarted();
        }));
        EXPECT_EQ(DescribeCenter(), json::array({With(Plain({"new"}), "tag", "x")}));
    }
}

// Removal, show, removal: the show waits for the first removal, and the second removal waits for
// the show.
TEST_F(NotificationsTest, ARemovalAfterAWaitingShowComesAfterIt) {
    Show({{"id", "x"}, {"body", "old"}});
    const int removalsBefore = NotificationCenterForTesting::RemovalsStarted();
    NotificationCenterForTesting::HoldRemovals(true);
    rt.Call(kModule, "cancelNotification", json::array({"x"}));
    auto shown = rt.StartPromise(kModule, "displayNotification",
                                 json::array({{{"id", "x"}, {"body", "new"}}}));
    rt.Call(kModule, "cancelNotification", json::array({"x"}));
    // The second removal starts only once the show before it has taken effect.
    EXPECT_EQ(NotificationCenterForTesting::RemovalsStarted(), removalsBefore + 1);
    NotificationCenterForTesting::HoldRemovals(false);
    const PromiseResult result = shown.Wait();
    ASSERT_TRUE(result.resolved) << result.message;
    // Both removals have run, the second removing "new", so the centre ends up empty.
    ASSERT_TRUE(PumpUntil([&] {
        return NotificationCenterForTesting::RemovalsStarted() == removalsBefore + 2 &&
               NotificationCenterForTesting::RemovalsDone() == removalsBefore + 2;
    }));
    EXPECT_EQ(DescribeCenter(), json::array());
    // A later show is kept, so no removal is still pending.
    Show({{"id", "x"}, {"body", "later"}});
    EXPECT_EQ(DescribeCenter(), json::array({With(Plain({"later"}), "tag", "x")}));
}

// The show waits behind a held cancelAll. The failure is set only after displayNotification has
// run, so the waiting show meets it once released and rejects with the system text.
TEST_F(NotificationsTest, AWaitingShowThatFailsRejectsWithThePlatformsMessage) {
    NotificationCenterForTesting::HoldRemovals(true);
    rt.Call(kModule, "cancelAll");
    auto shown = rt.StartPromise(kModule, "displayNotification", json::array({{{"body", "B"}}}));
    rt.Call(kModule, "setBadgeCount", json::array({0}));
    NotificationCenterForTesting::SetShowFailure(E_ACCESSDENIED);
    NotificationCenterForTesting::HoldRemovals(false);
    const PromiseResult result = shown.Wait();
    ASSERT_TRUE(result.settled);
    EXPECT_FALSE(result.resolved);
    EXPECT_EQ(result.message, WideToUtf8(Testing::Win32MessageText(E_ACCESSDENIED)));
    EXPECT_EQ(DescribeCenter(), json::array());
}

TEST_F(NotificationsTest, ClicksReachTheNewestModuleObjectOnly) {
    const auto click = std::make_shared<const AppNotificationArgumentMap>(
        AppNotificationArgumentMap{{L"action", L"decline"}, {L"callId", L"c"}});
    // A second runtime whose module object is created after the fixture's one.
    TestRuntime second;
    rt.Call(kModule, "addListener", json::array({"callNotificationAction"}));
    // The object created last is the one clicks reach.
    second.Call(kModule, "addListener", json::array({"callNotificationAction"}));

    EXPECT_EQ(AwaitClick(NotificationCenterForTesting::Activate(click)), S_OK);
    EXPECT_TRUE(rt.Events().empty());
    EXPECT_EQ(second.Events().size(), 1u);

    // Destroying the older object leaves the newer one bound.
    rt.DestroyModule(kModule);
    EXPECT_EQ(AwaitClick(NotificationCenterForTesting::Activate(click)), S_OK);
    EXPECT_TRUE(rt.Events().empty());
    EXPECT_EQ(second.Events().size(), 2u);

    // Destroying the bound one empties the sink; a new object binds it again.
    second.DestroyModule(kModule);
    EXPECT_FALSE(CopyNotificationActionSink());
    EXPECT_EQ(AwaitClick(NotificationCenterForTesting::Activate(click)), S_OK);
    EXPECT_EQ(second.Events().size(), 2u);
    // A new object in the first runtime binds the sink, and only it hears the next click.
    rt.Call(kModule, "addListener", json::array({"callNotificationAction"}));
    EXPECT_EQ(AwaitClick(NotificationCenterForTesting::Activate(click)), S_OK);
    EXPECT_EQ(rt.Events().size(), 1u);
    EXPECT_EQ(second.Events().size(), 2u);
}

TEST_F(NotificationsTest, ASinkCopiedBeforeItsModuleIsDestroyedReachesNothing) {
    rt.Call(kModule, "addListener", json::array({"callNotificationAction"}));
    // A copy of the sink taken while its module object is alive.
    const NotificationActionSink sink = CopyNotificationActionSink();
    ASSERT_TRUE(sink);
    rt.DestroyModule(kModule);
    // Reuse freed blocks of about the module's size, so that reaching the destroyed object
    // crashes rather than reading stale but intact fields.
    std::vector<std::unique_ptr<unsigned char[]>> garbage;
    // Sizes run from the module's size up to 128 bytes more, in steps of 8, with 64 blocks of each
    // size.
    for (size_t size = sizeof(RNWinNotifications); size <= sizeof(RNWinNotifications) + 128;
         size += 8) {
        for (int i = 0; i < 64; ++i) {
            garbage.emplace_back(new unsigned char[size]);
            // Filling each block with a fixed byte means stale fields are overwritten rather than
            // left intact.
            memset(garbage.back().get(), 0xA5, size);
        }
    }
    // The copy is called with an action, a callId and an actionId after its object is gone;
    // nothing must be emitted.
    sink("answer", "c", "answer");
    EXPECT_TRUE(rt.Events().empty());
}

}  // namespace
}  // namespace HalvotraWindows
