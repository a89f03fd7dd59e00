#include "platform/appsdk/AppWindow.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/Handles.h"
#include "platform/winrt/Error.h"
#include "tests/host/IconFile.h"
#include "tests/support/SystemText.h"
#include "testkit/TestRuntime.h"

using namespace Microsoft::UI;
using namespace Microsoft::UI::Windowing;
using HalvotraWindows::Testing::MakeIconBytes;
using HalvotraWindows::Testing::PumpUntil;
using HalvotraWindows::Testing::TempPath;
using HalvotraWindows::Testing::Win32MessageText;
using HalvotraWindows::Testing::WriteFileBytes;
using Windows::UI::Color;

namespace {

HRESULT ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const winrt::hresult_error& e) {
        EXPECT_EQ(HRESULT_FACILITY(e.code()), FACILITY_WIN32) << std::hex << e.code();
        EXPECT_EQ(e.message(), Win32MessageText(e.code()));
        EXPECT_FALSE(e.message().empty());
        return e.code();
    }
    return S_OK;
}

// The width of the frame's left border: where the caption row starts, in window coordinates.
int FrameBorder(HWND hwnd) {
    RECT window{};
    GetWindowRect(hwnd, &window);
    POINT client{0, 0};
    ClientToScreen(hwnd, &client);
    return client.x - window.left;
}

int WindowWidth(HWND hwnd) {
    RECT window{};
    GetWindowRect(hwnd, &window);
    return window.right - window.left;
}

// The pixel of the caption row (just below its top) `x` pixels from the window's left edge.
COLORREF CaptionRowPixel(HWND hwnd, int x) {
    const HalvotraWindows::UniqueWindowDC dc = HalvotraWindows::ScopedGetWindowDC(hwnd);
    return GetPixel(dc.Get(), x, FrameBorder(hwnd) + 2);
}

// A pixel of the caption row, `fraction` of the way along the caption left of the buttons.
COLORREF CaptionPixel(HWND hwnd, double fraction) {
    const int border = FrameBorder(hwnd);
    const int caption = WindowWidth(hwnd) - 2 * border - 3 * GetSystemMetrics(SM_CXSIZE);
    return CaptionRowPixel(hwnd, border + static_cast<int>(caption * fraction));
}

// A pixel near the top-left corner of caption button 0 (minimise), 1 (maximise) or 2 (close).
COLORREF ButtonPixel(HWND hwnd, int button) {
    const int left =
        WindowWidth(hwnd) - FrameBorder(hwnd) - (3 - button) * GetSystemMetrics(SM_CXSIZE);
    return CaptionRowPixel(hwnd, left + 2);
}

}  // namespace

TEST(AppWindowTest, TitleSizeAndIdReachTheRealWindow) {
    auto window = AppWindow::Create();
    window->Title(L"Halvotra \u00e9\U0001F600");
    window->Resize({640, 480});

    const WindowId id = window->Id();
    HWND hwnd = GetWindowFromWindowId(id);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(GetWindowIdFromWindow(hwnd), id);
    wchar_t title[64] = {};
    GetWindowTextW(hwnd, title, 64);
    EXPECT_EQ(std::wstring(title), L"Halvotra \u00e9\U0001F600");
    EXPECT_EQ(window->Title(), std::wstring(title));
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    EXPECT_EQ(rect.right - rect.left, 640);
    EXPECT_EQ(rect.bottom - rect.top, 480);
    EXPECT_EQ(AppWindow::GetFromWindowId(id), window);
    EXPECT_FALSE(IsWindowVisible(hwnd));
    window->Show();
    EXPECT_TRUE(IsWindowVisible(hwnd));
}

TEST(AppWindowTest, ClosingTheWindowRunsDestroyingAndForgetsTheId) {
    auto window = AppWindow::Create();
    const WindowId id = window->Id();
    HWND hwnd = GetWindowFromWindowId(id);
    int destroying = 0;
    window->Destroying([&] { ++destroying; });
    window->Show();
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(hwnd); }));
    EXPECT_EQ(destroying, 1);
    EXPECT_EQ(AppWindow::GetFromWindowId(id), nullptr);
    EXPECT_EQ(GetWindowFromWindowId(id), nullptr);
    EXPECT_EQ(ErrorOf([&] { window->Id(); }), HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(ErrorOf([&] {
                  window->Resize({10, 10});
              }),
              HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(AppWindowTest, ReleasingTheLastReferenceDestroysTheWindow) {
    auto window = AppWindow::Create();
    HWND hwnd = GetWindowFromWindowId(window->Id());
    window.reset();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(AppWindow::GetFromWindowId({reinterpret_cast<uint64_t>(hwnd)}), nullptr);
}

TEST(AppWindowTest, UnknownIdsGiveNothing) {
    EXPECT_EQ(AppWindow::GetFromWindowId({0}), nullptr);
    EXPECT_EQ(AppWindow::GetFromWindowId({0x12345678}), nullptr);
    EXPECT_EQ(GetWindowFromWindowId({0}), nullptr);
    EXPECT_EQ(GetWindowIdFromWindow(nullptr), WindowId{0});
}

TEST(AppWindowTest, SetIconLoadsAnIcoFileAndFailsForMissingOrBadFiles) {
    auto window = AppWindow::Create();
    HWND hwnd = GetWindowFromWindowId(window->Id());
    const std::wstring good = TempPath(L"halvotra-appwindow-test.ico");
    ASSERT_TRUE(WriteFileBytes(good, MakeIconBytes()));
    window->SetIcon(good);
    const LRESULT big = SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0);
    EXPECT_NE(big, 0);
    EXPECT_NE(SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0), 0);

    const HRESULT missing =
        ErrorOf([&] { window->SetIcon(TempPath(L"no-such-halvotra-icon.ico")); });
    EXPECT_EQ(missing, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    const std::wstring bad = TempPath(L"halvotra-appwindow-bad.ico");
    ASSERT_TRUE(WriteFileBytes(bad, "not an icon"));
    EXPECT_TRUE(FAILED(ErrorOf([&] { window->SetIcon(bad); })));
    // A failed SetIcon keeps the icon the window had.
    EXPECT_EQ(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0), big);
    DeleteFileW(good.c_str());
    DeleteFileW(bad.c_str());
}

// Whether the icon handle still names an icon.
bool IconExists(HICON icon) {
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) return false;
    DeleteObject(info.hbmMask);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    return true;
}

// The window keeps what it shows for as long as it lives, whichever thread lets its AppWindow go
// first, and lets it go with itself.
TEST(AppWindowTest, TheWindowsIconsLiveExactlyAsLongAsTheWindow) {
    auto window = AppWindow::Create();
    HWND hwnd = GetWindowFromWindowId(window->Id());
    const std::wstring path = TempPath(L"halvotra-appwindow-lifetime.ico");
    ASSERT_TRUE(WriteFileBytes(path, MakeIconBytes()));
    window->SetIcon(path);
    DeleteFileW(path.c_str());
    const auto icon = reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0));
    ASSERT_NE(icon, nullptr);
    // Let go on another thread: the window's own thread destroys it when it next pumps.
    std::thread([held = std::move(window)]() mutable { held.reset(); }).join();
    ASSERT_TRUE(IsWindow(hwnd));
    EXPECT_TRUE(IconExists(icon));
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(hwnd); }));
    EXPECT_FALSE(IconExists(icon));
}

TEST(AppWindowTitleBarTest, KeepsColoursAndRecordsSetterOrder) {
    auto window = AppWindow::Create();
    auto titleBar = window->TitleBar();
    EXPECT_FALSE(titleBar->BackgroundColor().has_value());
    EXPECT_EQ(titleBar->IconShowOptions(), IconShowOptions::ShowIconAndSystemMenu);

    const Color bg{0xFF, 0x0F, 0x10, 0x14};
    const Color fg{0xFF, 0xEC, 0xE5, 0xDD};
    titleBar->BackgroundColor(bg);
    titleBar->ButtonPressedForegroundColor(fg);
    titleBar->IconShowOptions(IconShowOptions::HideIconAndSystemMenu);
    titleBar->ButtonPressedForegroundColor(std::nullopt);

    // Another title-bar object of the same window sees the same state.
    auto again = AppWindow::GetFromWindowId(window->Id())->TitleBar();
    EXPECT_EQ(again->BackgroundColor(), bg);
    EXPECT_FALSE(again->ButtonPressedForegroundColor().has_value());
    EXPECT_FALSE(again->ForegroundColor().has_value());
    EXPECT_EQ(again->IconShowOptions(), IconShowOptions::HideIconAndSystemMenu);
    EXPECT_EQ(again->SetterCalls(),
              (std::vector<std::wstring>{L"BackgroundColor", L"ButtonPressedForegroundColor",
                                         L"IconShowOptions", L"ButtonPressedForegroundColor"}));
    again->ClearSetterCalls();
    EXPECT_TRUE(titleBar->SetterCalls().empty());
}

TEST(AppWindowTitleBarTest, EveryColourPropertyHasItsOwnSlot) {
    auto window = AppWindow::Create();
    auto bar = window->TitleBar();
    using Getter = AppWindowTitleBar::OptionalColor (AppWindowTitleBar::*)() const;
    using Setter = void (AppWindowTitleBar::*)(const AppWindowTitleBar::OptionalColor&);
    struct Property {
        const wchar_t* name;
        Getter get;
        Setter set;
    };
    const Property properties[] = {
        {L"BackgroundColor", &AppWindowTitleBar::BackgroundColor,
         &AppWindowTitleBar::BackgroundColor},
        {L"InactiveBackgroundColor", &AppWindowTitleBar::InactiveBackgroundColor,
         &AppWindowTitleBar::InactiveBackgroundColor},
        {L"ForegroundColor", &AppWindowTitleBar::ForegroundColor,
         &AppWindowTitleBar::ForegroundColor},
        {L"InactiveForegroundColor", &AppWindowTitleBar::InactiveForegroundColor,
         &AppWindowTitleBar::InactiveForegroundColor},
        {L"ButtonBackgroundColor", &AppWindowTitleBar::ButtonBackgroundColor,
         &AppWindowTitleBar::ButtonBackgroundColor},
        {L"ButtonInactiveBackgroundColor", &AppWindowTitleBar::ButtonInactiveBackgroundColor,
         &AppWindowTitleBar::ButtonInactiveBackgroundColor},
        {L"ButtonForegroundColor", &AppWindowTitleBar::ButtonForegroundColor,
         &AppWindowTitleBar::ButtonForegroundColor},
        {L"ButtonInactiveForegroundColor", &AppWindowTitleBar::ButtonInactiveForegroundColor,
         &AppWindowTitleBar::ButtonInactiveForegroundColor},
        {L"ButtonHoverBackgroundColor", &AppWindowTitleBar::ButtonHoverBackgroundColor,
         &AppWindowTitleBar::ButtonHoverBackgroundColor},
        {L"ButtonHoverForegroundColor", &AppWindowTitleBar::ButtonHoverForegroundColor,
         &AppWindowTitleBar::ButtonHoverForegroundColor},
        {L"ButtonPressedBackgroundColor", &AppWindowTitleBar::ButtonPressedBackgroundColor,
         &AppWindowTitleBar::ButtonPressedBackgroundColor},
        {L"ButtonPressedForegroundColor", &AppWindowTitleBar::ButtonPressedForegroundColor,
         &AppWindowTitleBar::ButtonPressedForegroundColor},
    };
    std::vector<std::wstring> expectedCalls;
    for (size_t i = 0; i < std::size(properties); ++i) {
        ((*bar).*properties[i].set)(Color{0xFF, static_cast<uint8_t>(i), 0, 0});
        expectedCalls.emplace_back(properties[i].name);
    }
    for (size_t i = 0; i < std::size(properties); ++i) {
        SCOPED_TRACE(properties[i].name);
        EXPECT_EQ(((*bar).*properties[i].get)(), (Color{0xFF, static_cast<uint8_t>(i), 0, 0}));
    }
    EXPECT_EQ(bar->SetterCalls(), expectedCalls);
}

TEST(AppWindowTitleBarTest, SettersFromAnotherThreadAreKeptAndPainted) {
    auto window = AppWindow::Create();
    window->Show();
    const HWND hwnd = GetWindowFromWindowId(window->Id());
    auto bar = window->TitleBar();
    std::thread([bar] { bar->BackgroundColor(Color{0xFF, 0x20, 0x80, 0x40}); }).join();
    EXPECT_EQ(bar->BackgroundColor(), (Color{0xFF, 0x20, 0x80, 0x40}));
    // The repaint is posted to the window's thread: the caption shows the colour once it ran.
    EXPECT_TRUE(PumpUntil([&] { return CaptionPixel(hwnd, 0.5) == RGB(0x20, 0x80, 0x40); }))
        << std::hex << CaptionPixel(hwnd, 0.5);
}

// The caption buttons take the theme's colours by state; a button colour's alpha lets the caption
// show through. Pixels are read back from the X server near each button's top-left corner, away
// from its glyph.
TEST(AppWindowTitleBarTest, CaptionButtonsArePaintedWithTheThemesColours) {
    auto window = AppWindow::Create();
    window->Resize({640, 480});
    window->Show();
    const HWND hwnd = GetWindowFromWindowId(window->Id());
    SetForegroundWindow(hwnd);
    SendMessageW(hwnd, WM_NCACTIVATE, TRUE, 0);
    auto bar = window->TitleBar();
    bar->BackgroundColor(Color{0xFF, 0x00, 0x00, 0xFF});
    bar->ButtonBackgroundColor(Color{0x80, 0xFF, 0x00, 0x00});  // half red over blue
    bar->ButtonHoverBackgroundColor(Color{0xFF, 0x00, 0xFF, 0x00});
    const COLORREF blended = RGB(0x80, 0x00, 0x7F);
    for (int button : {0, 1, 2}) {
        EXPECT_TRUE(PumpUntil([&] { return ButtonPixel(hwnd, button) == blended; }))
            << button << ": " << std::hex << ButtonPixel(hwnd, button);
    }
    // The pointer over the close button: it alone takes the hover colour.
    SendMessageW(hwnd, WM_NCMOUSEMOVE, HTCLOSE, 0);
    EXPECT_EQ(ButtonPixel(hwnd, 2), RGB(0x00, 0xFF, 0x00)) << std::hex << ButtonPixel(hwnd, 2);
    EXPECT_EQ(ButtonPixel(hwnd, 0), blended);
    SendMessageW(hwnd, WM_NCMOUSELEAVE, 0, 0);
    EXPECT_EQ(ButtonPixel(hwnd, 2), blended);
}

TEST(WindowIdInteropTest, MissingFrameworkUdkFailsWithModNotFound) {
    Interop::SetFrameworkUdkMissingForTesting(true);
    auto window = AppWindow::Create();
    const WindowId id = window->Id();
    // The first C++ exception a process throws clears the last error while the runtime sets
    // itself up, whichever case runs first: one is thrown here, so that the last error read below
    // is the one the failing load left.
    try {
        throw std::runtime_error("first exception of the process");
    } catch (const std::runtime_error&) {
    }
    SetLastError(0);
    EXPECT_EQ(ErrorOf([] { EnsureInteropImplLoaded(); }), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(ErrorOf([&] { GetWindowFromWindowId(id); }), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(ErrorOf([] { GetWindowIdFromWindow(GetDesktopWindow()); }),
              HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    // The window itself does not depend on the interop.
    EXPECT_EQ(AppWindow::GetFromWindowId(id), window);
    Interop::SetFrameworkUdkMissingForTesting(false);
    EXPECT_EQ(ErrorOf([] { EnsureInteropImplLoaded(); }), S_OK);
    EXPECT_NE(GetWindowFromWindowId(id), nullptr);
}

int CALLBACK CountFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    ++*reinterpret_cast<int*>(found);
    return 1;
}

// The caption buttons' glyphs (ours and the system's) come from Marlett; without it they show as
// the letters 0, 1 and r.
TEST(AppWindowTitleBarTest, TheCaptionGlyphFontIsInstalled) {
    LOGFONTW query{};
    query.lfCharSet = DEFAULT_CHARSET;
    wcscpy_s(query.lfFaceName, L"Marlett");
    const HalvotraWindows::UniqueWindowDC screen = HalvotraWindows::ScopedGetDC(nullptr);
    int found = 0;
    EnumFontFamiliesExW(screen.Get(), &query, CountFace, reinterpret_cast<LPARAM>(&found), 0);
    EXPECT_GT(found, 0);
}
