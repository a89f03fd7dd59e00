// RNWinNotifications in a process whose one registration fails: the first calls of
// EnsureRegistered come from several threads at once, while Register is held up and then fails.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "modules/notifications/NotificationsModule.h"
#include "platform/winrt/Error.h"
#include "tests/notifications/NotificationTesting.h"

namespace HalvotraWindows {
namespace {

using Microsoft::Windows::AppNotifications::AppNotificationArgumentMap;
using Microsoft::Windows::AppNotifications::AppNotificationSetting;
using Microsoft::Windows::AppNotifications::NotificationCenterForTesting;
using Testing::AwaitClick;
using Testing::DescribeCenter;
using Testing::json;
using Testing::PromiseResult;
using Testing::TestRuntime;

constexpr char kModule[] = "RNWinNotifications";
constexpr int kCallers = 8;

// What the first, concurrent calls saw; filled before any test runs.
struct FirstCalls {
    int callersReturnedWhileRegistering = -1;
    int registerCalls = -1;
};
FirstCalls firstCalls;

class ConcurrentFailedRegistration : public testing::Environment {
public:
    void SetUp() override {
        std::atomic<int> started{0};
        std::atomic<int> returned{0};
        NotificationCenterForTesting::SetRegisterHook([&] {
            // Let every caller reach EnsureRegistered while the first one is still at work here.
            while (started.load() < kCallers) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            firstCalls.callersReturnedWhileRegistering = returned.load();
            throw winrt::hresult_error(E_ACCESSDENIED);
        });
        std::vector<std::thread> callers;
        for (int i = 0; i < kCallers; ++i) {
            callers.emplace_back([&] {
                ++started;
                EnsureRegistered();
                ++returned;
            });
        }
        for (auto& caller : callers) caller.join();
        firstCalls.registerCalls = NotificationCenterForTesting::RegisterCalls();
        NotificationCenterForTesting::SetRegisterHook(nullptr);
    }
};
[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new ConcurrentFailedRegistration);

class FailedRegistrationTest : public testing::Test {
protected:
    void SetUp() override { NotificationCenterForTesting::Reset(); }
    void TearDown() override { NotificationCenterForTesting::Reset(); }
    TestRuntime rt;
};

TEST_F(FailedRegistrationTest, ConcurrentFirstCallsWaitForTheOneAttempt) {
    EXPECT_EQ(firstCalls.registerCalls, 1);
    EXPECT_EQ(firstCalls.callersReturnedWhileRegistering, 0);

    // Neither the module nor later calls try again.
    EnsureRegistered();
    rt.CallPromise(kModule, "requestPermission");
    rt.CallPromise(kModule, "displayNotification", json::array({{{"body", "B"}}}));
    EXPECT_EQ(NotificationCenterForTesting::RegisterCalls(), 1);
}

TEST_F(FailedRegistrationTest, RequestPermissionReadsTheSettingAndOtherwiseTheFailure) {
    const struct {
        const char* what;
        AppNotificationSetting setting;
        HRESULT readFailure;
        bool enabled;
    } cases[] = {
        {"readable, enabled", AppNotificationSetting::Enabled, S_OK, true},
        {"readable, disabled", AppNotificationSetting::DisabledForApplication, S_OK, false},
        {"unreadable", AppNotificationSetting::Enabled, E_FAIL, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NotificationCenterForTesting::SetSetting(c.setting);
        NotificationCenterForTesting::SetSettingFailure(c.readFailure);
        const PromiseResult result = rt.CallPromise(kModule, "requestPermission");
        ASSERT_TRUE(result.resolved);
        EXPECT_EQ(result.value, c.enabled);
    }
}

TEST_F(FailedRegistrationTest, NotificationsAreStillShownAndTheirClicksStillHandled) {
    const PromiseResult shown = rt.CallPromise(
        kModule, "displayNotification",
        json::array({{{"categoryId", "HALVOTRA_INCOMING_CALL"}, {"data", {{"callId", "c"}}}}}));
    ASSERT_TRUE(shown.resolved) << shown.message;
    EXPECT_EQ(shown.value, true);
    const auto centre = NotificationCenterForTesting::Shown();
    ASSERT_EQ(centre.size(), 1u);

    EXPECT_EQ(AwaitClick(NotificationCenterForTesting::Click(centre[0].Id, 1)), S_OK);
    const auto events = rt.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].argument,
              json({{"action", "decline"}, {"callId", "c"}, {"actionId", "decline"}}));
}

}  // namespace
}  // namespace HalvotraWindows
