#pragma once
// Shared pieces of the notification tests: the centre's notifications as JSON, clicks awaited
// while the test's thread pumps messages, and a real top-level window that counts activations.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "platform/appsdk/AppNotification.h"
#include "platform/winrt/Error.h"
#include "tests/support/TestRuntime.h"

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

// A visible top-level window of this thread that counts the times it became the active window.
class CountingWindow {
public:
    explicit CountingWindow(const wchar_t* title) {
        static const ATOM atom = [] {
            WNDCLASSEXW wc{sizeof(wc)};
            wc.lpfnWndProc = Proc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"HalvotraNotificationTestWindow";
            return RegisterClassExW(&wc);
        }();
        (void)atom;
        m_window = CreateWindowExW(0, L"HalvotraNotificationTestWindow", title,
                                   WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 400, 300, nullptr,
                                   nullptr, GetModuleHandleW(nullptr), nullptr);
        if (m_window) SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        PumpFor(std::chrono::milliseconds(20));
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

}  // namespace HalvotraWindows::Testing
