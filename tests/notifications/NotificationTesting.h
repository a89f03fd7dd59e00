#pragma once
// Shared pieces of the notification tests: the centre's notifications as JSON, clicks awaited
// while the test's thread pumps messages, and a real top-level window that counts activations.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "platform/appsdk/AppNotification.h"
#include "platform/winrt/Error.h"
#include "testkit/TestRuntime.h"
#include "tests/support/TestWindow.h"

namespace HalvotraWindows::Testing {

namespace AppNotifications = Microsoft::Windows::AppNotifications;

inline json ArgumentsJson(const AppNotifications::AppNotificationArguments& arguments) {
    json list = json::array();
    for (const auto& [key, value] : arguments)
        list.push_back(json::array({WideToUtf8(key), WideToUtf8(value)}));
    return list;
}

// Everything the centre keeps of one notification.
inline json Describe(const AppNotifications::ShownAppNotification& shown) {
    const AppNotifications::AppNotificationContent& content = shown.Content;
    json texts = json::array();
    for (const auto& text : content.Texts) texts.push_back(WideToUtf8(text));
    json buttons = json::array();
    for (const auto& button : content.Buttons) {
        buttons.push_back(
            json::array({WideToUtf8(button.Content), ArgumentsJson(button.Arguments)}));
    }
    return json{{"texts", texts},
                {"muted", content.AudioMuted},
                {"arguments", ArgumentsJson(content.Arguments)},
                {"scenario", static_cast<int>(content.Scenario)},
                {"buttons", buttons},
                {"tag", WideToUtf8(shown.Tag)}};
}

inline json DescribeCenter() {
    json all = json::array();
    for (const auto& shown : AppNotifications::NotificationCenterForTesting::Shown())
        all.push_back(Describe(shown));
    return all;
}

// Waits, pumping this thread's messages, for an activation the platform raised on its own thread:
// what the handlers reported, or the platform's own failure to raise it.
inline HRESULT AwaitClick(const winrt::Windows::Foundation::IAsyncOperation<HRESULT>& click) {
    if (!PumpUntil([&] { return click.IsDone(); })) return E_PENDING;
    try {
        return click.get();
    } catch (const winrt::hresult_error& error) {
        return error.code();
    }
}

// A top-level window of this thread that counts the times it became the active window. It is
// shown without being activated (restored or minimised), so that no activation of its own is
// still on its way when a test starts counting, and away from the mouse pointer: without a window
// manager, a window that appears under the pointer takes the input focus and becomes active.
class CountingWindow {
public:
    enum class Shown { Restored, Minimised };
    explicit CountingWindow(Shown shown = Shown::Restored) {
        constexpr int kWidth = 160;
        constexpr int kHeight = 120;
        RECT place{GetSystemMetrics(SM_CXSCREEN) - 2 * kWidth,
                   GetSystemMetrics(SM_CYSCREEN) - 2 * kHeight, 0, 0};
        POINT pointer{};
        GetCursorPos(&pointer);
        if (pointer.x >= place.left - kWidth && pointer.y >= place.top - kHeight) place = {0, 0};
        m_window = CreateTestWindow(L"HalvotraNotificationTestWindow", Proc, 0, WS_OVERLAPPEDWINDOW,
                                    place.left, place.top, kWidth, kHeight, L"notification test");
        if (!m_window) return;
        SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        ShowWindow(m_window, shown == Shown::Minimised ? SW_SHOWMINNOACTIVE : SW_SHOWNOACTIVATE);
    }
    ~CountingWindow() {
        if (m_window) DestroyWindow(m_window);
    }
    CountingWindow(const CountingWindow&) = delete;
    CountingWindow& operator=(const CountingWindow&) = delete;

    HWND Handle() const { return m_window; }
    int Activations() const { return m_activations; }
    void ResetActivations() { m_activations = 0; }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_ACTIVATE && LOWORD(wParam) != WA_INACTIVE) {
            auto* self = reinterpret_cast<CountingWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
            if (self) ++self->m_activations;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }

    HWND m_window = nullptr;
    int m_activations = 0;
};

// Makes the window the foreground window (another program may take it back at any time). Wine
// activates a window that is shown while no window is active, even when it is shown without
// activation: a test makes sure one is active before it shows the window it watches.
inline void BringForward(HWND window) {
    SetForegroundWindow(window);
    PumpUntil([&] { return GetForegroundWindow() == window; }, std::chrono::seconds(2));
}

}  // namespace HalvotraWindows::Testing
