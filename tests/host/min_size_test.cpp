#include "host/MinSize.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "common/WindowDpi.h"

namespace {

UINT g_fakeDpi = 96;
UINT WINAPI FakeDpi(HWND) {
    return g_fakeDpi;
}

class MinSizeTest : public ::testing::Test {
protected:
    void SetUp() override {
        hwnd = CreateWindowExW(0, L"STATIC", L"min size", WS_OVERLAPPEDWINDOW, 0, 0, 1000, 1000,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(hwnd, nullptr);
        ASSERT_TRUE(SetWindowSubclass(hwnd, HalvotraWindows::MinSizeSubclassProc,
                                      HalvotraWindows::kMinSizeSubclassId, 0));
    }
    void TearDown() override {
        HalvotraWindows::SetWindowDpiReaderForTesting(nullptr);
        if (hwnd) DestroyWindow(hwnd);
    }
    HWND hwnd = nullptr;
};

}  // namespace

TEST_F(MinSizeTest, MinimumTrackSizeScalesWithTheWindowDpi) {
    struct Case {
        UINT dpi;
        LONG width;
        LONG height;
    };
    const Case cases[] = {
        {96, 800, 600}, {120, 1000, 750}, {144, 1200, 900}, {0, 800, 600}, {97, 808, 606}};
    HalvotraWindows::SetWindowDpiReaderForTesting(FakeDpi);
    for (const auto& c : cases) {
        g_fakeDpi = c.dpi;
        MINMAXINFO info{};
        info.ptMaxTrackSize = {12345, 23456};
        SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
        EXPECT_EQ(info.ptMinTrackSize.x, c.width) << c.dpi;
        EXPECT_EQ(info.ptMinTrackSize.y, c.height) << c.dpi;
    }
}

TEST_F(MinSizeTest, OnlyTheMinimumChangesAndOtherMessagesPassThrough) {
    HWND plain = CreateWindowExW(0, L"STATIC", L"plain", WS_OVERLAPPEDWINDOW, 0, 0, 1000, 1000,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(plain, nullptr);
    MINMAXINFO expected{}, actual{};
    SendMessageW(plain, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&expected));
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&actual));
    EXPECT_EQ(actual.ptMaxTrackSize.x, expected.ptMaxTrackSize.x);
    EXPECT_EQ(actual.ptMaxTrackSize.y, expected.ptMaxTrackSize.y);
    EXPECT_EQ(actual.ptMaxSize.x, expected.ptMaxSize.x);
    EXPECT_EQ(actual.ptMaxPosition.y, expected.ptMaxPosition.y);
    DestroyWindow(plain);

    SetWindowTextW(hwnd, L"still a static");
    wchar_t text[32] = {};
    GetWindowTextW(hwnd, text, 32);
    EXPECT_STREQ(text, L"still a static");
}

TEST_F(MinSizeTest, TheWindowCannotBeMadeSmallerAtTheSystemDpi) {
    const int dpi = static_cast<int>(GetDpiForWindow(hwnd) ? GetDpiForWindow(hwnd) : 96);
    SetWindowPos(hwnd, nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    EXPECT_EQ(rect.right - rect.left, MulDiv(800, dpi, 96));
    EXPECT_EQ(rect.bottom - rect.top, MulDiv(600, dpi, 96));
    SetWindowPos(hwnd, nullptr, 0, 0, 900, 700, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    GetWindowRect(hwnd, &rect);
    EXPECT_EQ(rect.right - rect.left, std::max(900, MulDiv(800, dpi, 96)));
}
