// Window classes of the program: what a class is registered with, and what a second registration
// of the same name does.
#include <windows.h>

#include <gtest/gtest.h>

#include "common/WindowClass.h"

namespace HalvotraWindows {
namespace {

// Two procedures with the same body but different addresses, so a test can tell which one a class
// was registered with.
LRESULT CALLBACK FirstProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}
LRESULT CALLBACK SecondProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

constexpr wchar_t kClass[] = L"HalvotraWindowClassTest";

class WindowClassTest : public testing::Test {
protected:
    // Unregistering after each test lets every test start with the class name free.
    void TearDown() override { UnregisterClassW(kClass, GetModuleHandleW(nullptr)); }

    static WNDCLASSEXW Registered() {
        // GetClassInfoExW needs cbSize set; the braces put sizeof(found) in that first field and
        // zero the rest.
        WNDCLASSEXW found{sizeof(found)};
        EXPECT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), kClass, &found));
        return found;
    }
};

TEST_F(WindowClassTest, AClassHasItsProcedureAndLook) {
    const HCURSOR cursor = LoadCursorW(nullptr, IDC_CROSS);
    const HICON icon = LoadIconW(nullptr, IDI_WARNING);
    const auto brush = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    ASSERT_TRUE(RegisterWindowClass(
        kClass, FirstProc,
        {.style = CS_HREDRAW | CS_VREDRAW, .cursor = cursor, .icon = icon, .background = brush}));
    const WNDCLASSEXW found = Registered();
    EXPECT_EQ(found.lpfnWndProc, FirstProc);
    EXPECT_EQ(found.style, UINT(CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(found.hCursor, cursor);
    EXPECT_EQ(found.hIcon, icon);
    EXPECT_EQ(found.hbrBackground, brush);
}

TEST_F(WindowClassTest, ALookLeftOutGivesNoCursorIconOrBackground) {
    ASSERT_TRUE(RegisterWindowClass(kClass, FirstProc));
    const WNDCLASSEXW found = Registered();
    EXPECT_EQ(found.style, 0u);
    EXPECT_EQ(found.hCursor, nullptr);
    EXPECT_EQ(found.hIcon, nullptr);
    EXPECT_EQ(found.hbrBackground, nullptr);
}

TEST_F(WindowClassTest, ASecondRegistrationOfANameFailsAndKeepsTheFirst) {
    ASSERT_TRUE(RegisterWindowClass(kClass, FirstProc));
    // Clearing the last error first shows that the failing call set ERROR_CLASS_ALREADY_EXISTS
    // itself rather than leaving an older value.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(RegisterWindowClass(kClass, SecondProc));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));
    // On a name already registered the once variant leaves the first registration in place, so
    // FirstProc is still found.
    RegisterWindowClassOnce(kClass, SecondProc);
    EXPECT_EQ(Registered().lpfnWndProc, FirstProc);
}

TEST_F(WindowClassTest, RegisteringOnceRegistersAMissingClass) {
    // With the name free, the once variant registers it with the given procedure and cursor.
    RegisterWindowClassOnce(kClass, SecondProc, {.cursor = LoadCursorW(nullptr, IDC_ARROW)});
    const WNDCLASSEXW found = Registered();
    EXPECT_EQ(found.lpfnWndProc, SecondProc);
    EXPECT_EQ(found.hCursor, LoadCursorW(nullptr, IDC_ARROW));
}

}  // namespace
}  // namespace HalvotraWindows
