// The steps that must run before the process ends: in their order, at the program's end and when
// the window is told that the Windows session ends, and not when the session goes on.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "common/SessionEnd.h"

namespace HalvotraWindows {
namespace {

std::string g_ran;

void First() noexcept {
    g_ran += "first ";
}
void Second() noexcept {
    g_ran += "second ";
}

class SessionEndTest : public testing::Test {
protected:
    void SetUp() override {
        g_ran.clear();
        window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                 nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        SetSessionEndSteps({});
        DestroyWindow(window);
    }

    HWND window = nullptr;
};

TEST_F(SessionEndTest, TheStepsRunInTheirOrderWhenTheSessionEnds) {
    SetSessionEndSteps({Second, First});
    ASSERT_TRUE(RunSessionEndStepsWhenSessionEnds(window));
    SendMessageW(window, WM_QUERYENDSESSION, 0, 0);
    EXPECT_EQ(g_ran, "");
    SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
    EXPECT_EQ(g_ran, "second first ");
}

TEST_F(SessionEndTest, ASessionThatGoesOnRunsNothing) {
    SetSessionEndSteps({First, Second});
    ASSERT_TRUE(RunSessionEndStepsWhenSessionEnds(window));
    SendMessageW(window, WM_ENDSESSION, FALSE, 0);
    EXPECT_EQ(g_ran, "");
    // The window still answers as before: its own procedure gets every message.
    SetWindowTextW(window, L"still here");
    wchar_t text[32] = {};
    GetWindowTextW(window, text, 32);
    EXPECT_STREQ(text, L"still here");
}

TEST_F(SessionEndTest, TheProgramsEndRunsTheLatestSteps) {
    SetSessionEndSteps({Second});
    SetSessionEndSteps({First, Second});
    RunSessionEndSteps();
    EXPECT_EQ(g_ran, "first second ");
}

TEST_F(SessionEndTest, NoWindowGetsNoSubclass) {
    EXPECT_FALSE(RunSessionEndStepsWhenSessionEnds(nullptr));
}

}  // namespace
}  // namespace HalvotraWindows
