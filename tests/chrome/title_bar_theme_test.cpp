// RNWinChrome.setTitleBarTheme and ApplyTitleBarTheme against the app-window stand-in's title bar,
// with the test's AppWindow as the main window.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/MainWindow.h"
#include "host/TitleBarTheme.h"
#include "testkit/TestRuntime.h"

namespace HalvotraWindows {
namespace {

using Microsoft::UI::Windowing::AppWindow;
using Microsoft::UI::Windowing::AppWindowTitleBar;
using Microsoft::UI::Windowing::IconShowOptions;
using Testing::json;
using Testing::PumpUntil;
using Testing::TestRuntime;
using Windows::UI::Color;

struct Theme {
    Color bg, fg, inactiveFg, hoverBg, pressedBg;
};

constexpr Theme kDefaults{kDefaultTitleBarBackground, kDefaultTitleBarForeground,
                          kDefaultTitleBarInactiveForeground, kDefaultTitleBarHoverBackground,
                          kDefaultTitleBarPressedBackground};

const std::vector<std::wstring> kOneApplication = {
    L"IconShowOptions",
    L"BackgroundColor",
    L"InactiveBackgroundColor",
    L"ForegroundColor",
    L"InactiveForegroundColor",
    L"ButtonBackgroundColor",
    L"ButtonInactiveBackgroundColor",
    L"ButtonForegroundColor",
    L"ButtonInactiveForegroundColor",
    L"ButtonHoverBackgroundColor",
    L"ButtonHoverForegroundColor",
    L"ButtonPressedBackgroundColor",
    L"ButtonPressedForegroundColor",
};

using Twelve = std::vector<std::optional<Color>>;

// The twelve colours in the order they are set.
Twelve ColoursOf(const AppWindowTitleBar& bar) {
    return {bar.BackgroundColor(),
            bar.InactiveBackgroundColor(),
            bar.ForegroundColor(),
            bar.InactiveForegroundColor(),
            bar.ButtonBackgroundColor(),
            bar.ButtonInactiveBackgroundColor(),
            bar.ButtonForegroundColor(),
            bar.ButtonInactiveForegroundColor(),
            bar.ButtonHoverBackgroundColor(),
            bar.ButtonHoverForegroundColor(),
            bar.ButtonPressedBackgroundColor(),
            bar.ButtonPressedForegroundColor()};
}

// How the five theme colours spread over the twelve properties.
Twelve Spread(const Theme& t) {
    return {t.bg, t.bg,         t.fg,      t.inactiveFg, t.bg,        t.bg,
            t.fg, t.inactiveFg, t.hoverBg, t.fg,         t.pressedBg, t.fg};
}

std::string Describe(const Twelve& colours) {
    std::string text;
    char item[16];
    for (const auto& c : colours) {
        if (c)
            snprintf(item, sizeof item, "%02X%02X%02X%02X ", c->A, c->R, c->G, c->B);
        else
            snprintf(item, sizeof item, "none ");
        text += item;
    }
    return text;
}

class TitleBarThemeTest : public testing::Test {
protected:
    void SetUp() override {
        window = AppWindow::Create();
        MainWindowHandle = Microsoft::UI::GetWindowFromWindowId(window->Id());
        ASSERT_NE(MainWindowHandle, nullptr);
        bar = window->TitleBar();
    }
    void TearDown() override { MainWindowHandle = nullptr; }

    // Calls setTitleBarTheme and waits until the UI dispatcher has run what the call posted.
    static void SetTheme(TestRuntime& rt, const json& args) {
        rt.Call("RNWinChrome", "setTitleBarTheme", args);
        DrainUi(rt);
    }
    static void DrainUi(TestRuntime& rt) {
        auto ran = std::make_shared<std::atomic<bool>>(false);
        rt.Instance().UIDispatcher().Post([ran] { *ran = true; });
        ASSERT_TRUE(PumpUntil([&] { return ran->load(); }));
    }

    std::shared_ptr<AppWindow> window;
    std::shared_ptr<AppWindowTitleBar> bar;
};

TEST_F(TitleBarThemeTest, ApplySetsTheTwelveColoursInOrderAndHidesTheIcon) {
    const Theme theme{
        {0xFF, 1, 1, 1}, {0xFE, 2, 2, 2}, {0xFD, 3, 3, 3}, {0xFC, 4, 4, 4}, {0xFB, 5, 5, 5}};
    ApplyTitleBarTheme(theme.bg, theme.fg, theme.inactiveFg, theme.hoverBg, theme.pressedBg);
    EXPECT_EQ(bar->SetterCalls(), kOneApplication);
    EXPECT_EQ(ColoursOf(*bar), Spread(theme)) << Describe(ColoursOf(*bar));
    EXPECT_EQ(bar->IconShowOptions(), IconShowOptions::HideIconAndSystemMenu);
}

TEST_F(TitleBarThemeTest, ThemeTextsFallBackToTheirDefaultsOneByOne) {
    const Color red{0xFF, 0xFF, 0x00, 0x00};
    const struct {
        const char* what;
        json args;
        Theme expected;
    } cases[] = {
        {"empty object", json::array({json::object()}), kDefaults},
        {"no argument", json::array(), kDefaults},
        {"null", json::array({nullptr}), kDefaults},
        {"string", json::array({"#FF0000"}), kDefaults},
        {"number", json::array({16711680}), kDefaults},
        {"boolean", json::array({true}), kDefaults},
        {"array", json::array({json::array({json{{"bg", "#FF0000"}}})}), kDefaults},
        {"bg with #",
         json::array({json{{"bg", "#FF0000"}}}),
         {red, kDefaults.fg, kDefaults.inactiveFg, kDefaults.hoverBg, kDefaults.pressedBg}},
        {"bg with alpha",
         json::array({json{{"bg", "80FF0000"}}}),
         {{0x80, 0xFF, 0, 0},
          kDefaults.fg,
          kDefaults.inactiveFg,
          kDefaults.hoverBg,
          kDefaults.pressedBg}},
        {"all five",
         json::array({json{{"bg", "FF0000"},
                           {"fg", "#00FF00"},
                           {"inactiveFg", "#400000FF"},
                           {"hoverBg", "#111111"},
                           {"pressedBg", "#222222"}}}),
         {red,
          {0xFF, 0, 0xFF, 0},
          {0x40, 0, 0, 0xFF},
          {0xFF, 0x11, 0x11, 0x11},
          {0xFF, 0x22, 0x22, 0x22}}},
        {"malformed texts",
         json::array({json{{"bg", "#FFF"},
                           {"fg", "#FF00000"},
                           {"inactiveFg", "##FF0000"},
                           {"hoverBg", "#GG0000"},
                           {"pressedBg", "#12345G"}}}),
         {kDefaults.bg,
          kDefaults.fg,
          kDefaults.inactiveFg,
          kDefaults.hoverBg,
          {0xFF, 0x01, 0x23, 0x45}}},
        {"fg null", json::array({json{{"fg", nullptr}}}), kDefaults},
        {"fg false", json::array({json{{"fg", false}}}), kDefaults},
        {"fg object", json::array({json{{"fg", json{{"r", 255}}}}}), kDefaults},
        {"fg array", json::array({json{{"fg", json::array({"#00FF00"})}}}), kDefaults},
        {"numbers read as their digits",
         json::array({json{{"bg", 123456}, {"fg", 12345678}, {"hoverBg", 1.5}}}),
         {{0xFF, 0x12, 0x34, 0x56},
          {0x12, 0x34, 0x56, 0x78},
          kDefaults.inactiveFg,
          kDefaults.hoverBg,
          kDefaults.pressedBg}},
        {"keys are case-sensitive", json::array({json{{"BG", "#FF0000"}}}), kDefaults},
        {"extra arguments",
         json::array({json{{"bg", "#FF0000"}}, "#00FF00"}),
         {red, kDefaults.fg, kDefaults.inactiveFg, kDefaults.hoverBg, kDefaults.pressedBg}},
    };
    TestRuntime rt;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bar->ClearSetterCalls();
        SetTheme(rt, c.args);
        EXPECT_EQ(bar->SetterCalls(), kOneApplication);
        EXPECT_EQ(ColoursOf(*bar), Spread(c.expected)) << Describe(ColoursOf(*bar));
    }
}

TEST_F(TitleBarThemeTest, CallsApplyInOrderAndTheLaterWins) {
    TestRuntime rt;
    rt.Call("RNWinChrome", "setTitleBarTheme", json::array({json{{"bg", "#FF0000"}}}));
    rt.Call("RNWinChrome", "setTitleBarTheme", json::array({json{{"bg", "#0000FF"}}}));
    DrainUi(rt);
    EXPECT_EQ(bar->SetterCalls().size(), 2 * kOneApplication.size());
    EXPECT_EQ(bar->BackgroundColor(), (Color{0xFF, 0, 0, 0xFF}));
}

TEST_F(TitleBarThemeTest, WithoutUIDispatcherNothingIsApplied) {
    TestRuntime rt(TestRuntime::Options{.useUIDispatcher = false});
    rt.Call("RNWinChrome", "setTitleBarTheme", json::array({json{{"bg", "#FF0000"}}}));
    Testing::PumpFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(bar->SetterCalls().empty());
    EXPECT_EQ(bar->BackgroundColor(), std::nullopt);
}

TEST_F(TitleBarThemeTest, WithoutMainWindowNothingIsApplied) {
    MainWindowHandle = nullptr;
    TestRuntime rt;
    SetTheme(rt, json::array({json{{"bg", "#FF0000"}}}));
    ApplyTitleBarTheme(kDefaults.bg, kDefaults.fg, kDefaults.inactiveFg, kDefaults.hoverBg,
                       kDefaults.pressedBg);
    EXPECT_TRUE(bar->SetterCalls().empty());
}

TEST_F(TitleBarThemeTest, MainWindowThatIsNoAppWindowIsLeftAlone) {
    HWND plain = CreateWindowExW(0, L"STATIC", L"plain", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(plain, nullptr);
    MainWindowHandle = plain;
    ApplyTitleBarTheme(kDefaults.bg, kDefaults.fg, kDefaults.inactiveFg, kDefaults.hoverBg,
                       kDefaults.pressedBg);
    EXPECT_TRUE(bar->SetterCalls().empty());

    // A main window that no longer exists.
    DestroyWindow(plain);
    ApplyTitleBarTheme(kDefaults.bg, kDefaults.fg, kDefaults.inactiveFg, kDefaults.hoverBg,
                       kDefaults.pressedBg);
    EXPECT_TRUE(bar->SetterCalls().empty());
}

TEST_F(TitleBarThemeTest, MissingWindowInteropEndsSilently) {
    Microsoft::UI::Interop::SetFrameworkUdkMissingForTesting(true);
    ApplyTitleBarTheme(kDefaults.bg, kDefaults.fg, kDefaults.inactiveFg, kDefaults.hoverBg,
                       kDefaults.pressedBg);
    Microsoft::UI::Interop::SetFrameworkUdkMissingForTesting(false);
    EXPECT_TRUE(bar->SetterCalls().empty());

    ApplyTitleBarTheme(kDefaults.bg, kDefaults.fg, kDefaults.inactiveFg, kDefaults.hoverBg,
                       kDefaults.pressedBg);
    EXPECT_EQ(bar->SetterCalls(), kOneApplication);
}

}  // namespace
}  // namespace HalvotraWindows
