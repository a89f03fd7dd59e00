// The program's own entry point, run inside this test process (the test links it): start-up
// registers for notification clicks before the runtime has made any module object, so a click that
// comes before JavaScript runs already brings the main window forward. Its own executable, because
// the entry point keeps the single-instance mutex for the life of the process.
#include <windows.h>

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "common/MainWindow.h"
#include "modules/notifications/NotificationsModule.h"
#include "platform/appsdk/AppNotification.h"
#include "platform/winrt/Error.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show);

namespace HalvotraWindows {
namespace {

using Microsoft::Windows::AppNotifications::AppNotificationArgumentMap;
using Microsoft::Windows::AppNotifications::NotificationCenterForTesting;

// What the test sees from inside the program's message loop, on the main thread.
struct Observer {
    enum class Step { WaitForWindow, WaitForClick, Done };
    Step step = Step::WaitForWindow;
    std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    HWND window = nullptr;
    int registerCalls = -1;
    bool sinkBound = true;
    winrt::Windows::Foundation::IAsyncOperation<HRESULT> click;
    HRESULT clickResult = E_PENDING;
    bool restored = false;
};
Observer observer;

void Finish() {
    observer.step = Observer::Step::Done;
    if (observer.window) PostMessageW(observer.window, WM_CLOSE, 0, 0);
}

void CALLBACK Observe(HWND, UINT, UINT_PTR, DWORD) {
    if (observer.step == Observer::Step::Done) return;
    if (std::chrono::steady_clock::now() > observer.deadline) {
        observer.window = MainWindowHandle;
        Finish();
        return;
    }
    if (observer.step == Observer::Step::WaitForWindow) {
        const HWND window = MainWindowHandle;
        if (!window || !IsWindowVisible(window)) return;
        observer.window = window;
        observer.registerCalls = NotificationCenterForTesting::RegisterCalls();
        observer.sinkBound = static_cast<bool>(CopyNotificationActionSink());
        ShowWindow(window, SW_MINIMIZE);
        observer.click = NotificationCenterForTesting::Activate(
            std::make_shared<const AppNotificationArgumentMap>(
                AppNotificationArgumentMap{{L"action", L"open"}}));
        observer.step = Observer::Step::WaitForClick;
        return;
    }
    if (!observer.click.IsDone()) return;
    try {
        observer.clickResult = observer.click.get();
    } catch (const winrt::hresult_error& error) {
        observer.clickResult = error.code();
    }
    observer.restored = IsIconic(observer.window) == FALSE;
    Finish();
}

TEST(StartUp, RegistersForNotificationClicksBeforeAnyModuleObjectExists) {
    ASSERT_EQ(NotificationCenterForTesting::RegisterCalls(), 0);
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, Observe);
    ASSERT_NE(timer, 0u);
    const int code = wWinMain(GetModuleHandleW(nullptr), nullptr, GetCommandLineW(), SW_SHOW);
    KillTimer(nullptr, timer);
    EXPECT_EQ(code, 0);
    ASSERT_NE(observer.window, nullptr) << "the main window never appeared";
    EXPECT_EQ(observer.registerCalls, 1);
    EXPECT_FALSE(observer.sinkBound) << "a module object existed: the runtime registered";
    EXPECT_EQ(observer.clickResult, S_OK);
    EXPECT_TRUE(observer.restored) << "the click did not restore the main window";
}

}  // namespace
}  // namespace HalvotraWindows
