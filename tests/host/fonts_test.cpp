#include "host/Fonts.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/Handles.h"
#include "host/FontValueName.h"
#include "tests/host/IconFile.h"
#include "tests/support/TestWindow.h"

using HalvotraWindows::FontRegistryValueName;
using HalvotraWindows::InstallFontForCurrentUser;
using HalvotraWindows::InstallFontsFromFolder;
using HalvotraWindows::UniqueFileHandle;
using HalvotraWindows::UniqueRegKey;
using HalvotraWindows::Testing::CreateTestWindow;
using HalvotraWindows::Testing::TempPath;

namespace {

constexpr wchar_t kFontsKey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
const std::wstring kSystemFonts = L"" HALVOTRA_TEST_FONT_DIR;

int g_fontChanges = 0;

LRESULT CALLBACK CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_FONTCHANGE) ++g_fontChanges;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

std::wstring UserFontFolder() {
    wchar_t value[MAX_PATH] = {};
    GetEnvironmentVariableW(L"LOCALAPPDATA", value, MAX_PATH);
    return std::wstring(value) + L"\\Microsoft\\Windows\\Fonts";
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring RegistryValue(const std::wstring& name) {
    wchar_t data[MAX_PATH] = {};
    DWORD size = sizeof(data);
    DWORD type = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kFontsKey, name.c_str(), RRF_RT_ANY, &type, data, &size) !=
        ERROR_SUCCESS) {
        return L"<absent>";
    }
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, (wcslen(data) + 1) * sizeof(wchar_t));
    return data;
}

void EnsureFontsKey() {
    UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kFontsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              key.Put(), nullptr),
              ERROR_SUCCESS);
}

class FontsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A top-level window, so the broadcast reaches it.
        counter =
            CreateTestWindow(L"HalvotraFontChangeCounter", CountingProc, 0, WS_POPUP, 0, 0, 1, 1);
        ASSERT_NE(counter, nullptr);
        g_fontChanges = 0;
        source = TempPath(L"halvotra-fonts-test");
        CreateDirectoryW(source.c_str(), nullptr);
        CreateDirectoryW((source + L"\\x.ttf").c_str(), nullptr);
        ASSERT_TRUE(CopyFileW((kSystemFonts + L"\\DejaVuSans.ttf").c_str(),
                              (source + L"\\HalvoSans.ttf").c_str(), FALSE));
        ASSERT_TRUE(CopyFileW((kSystemFonts + L"\\DejaVuSans-Bold.ttf").c_str(),
                              (source + L"\\Halvo.Sans-Bold.ttf").c_str(), FALSE));
        EnsureFontsKey();
        for (const wchar_t* name : {L"HalvoSans", L"Halvo.Sans-Bold"}) {
            DeleteFileW((UserFontFolder() + L"\\" + name + L".ttf").c_str());
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kFontsKey,
                               (std::wstring(name) + L" (TrueType)").c_str());
        }
    }
    void TearDown() override {
        DestroyWindow(counter);
        _wputenv_s(L"LOCALAPPDATA", savedLocalAppData.c_str());
        EnsureFontsKey();
    }
    HWND counter = nullptr;
    std::wstring source;
    std::wstring savedLocalAppData = [] {
        const wchar_t* value = _wgetenv(L"LOCALAPPDATA");
        return std::wstring(value ? value : L"");
    }();
};

}  // namespace

TEST(FontValueNameTest, CutsAtTheLastDot) {
    EXPECT_EQ(FontRegistryValueName(L"Sample-Bold.ttf"), L"Sample-Bold (TrueType)");
    EXPECT_EQ(FontRegistryValueName(L"a.b.ttf"), L"a.b (TrueType)");
    EXPECT_EQ(FontRegistryValueName(L"noext"), L"noext (TrueType)");
    EXPECT_EQ(FontRegistryValueName(L".ttf"), L" (TrueType)");
}

TEST_F(FontsTest, InstallsEachFileSkipsFoldersAndBroadcastsOnce) {
    EXPECT_EQ(InstallFontsFromFolder(source), 2);
    EXPECT_EQ(g_fontChanges, 1);
    for (const wchar_t* name : {L"HalvoSans", L"Halvo.Sans-Bold"}) {
        SCOPED_TRACE(name);
        const std::wstring installed = UserFontFolder() + L"\\" + name + L".ttf";
        EXPECT_TRUE(Exists(installed));
        EXPECT_EQ(RegistryValue(std::wstring(name) + L" (TrueType)"), installed);
    }
    EXPECT_EQ(RegistryValue(L"x (TrueType)"), L"<absent>");
}

TEST_F(FontsTest, NoFolderOrNoFontMeansNoBroadcast) {
    EXPECT_EQ(InstallFontsFromFolder(source + L"\\missing"), 0);
    EXPECT_EQ(InstallFontsFromFolder(source + L"\\x.ttf"), 0);
    EXPECT_EQ(g_fontChanges, 0);
}

TEST_F(FontsTest, WithoutLocalAppDataTheFontIsAddedFromItsSource) {
    const std::wstring installed = UserFontFolder() + L"\\HalvoSans.ttf";
    ASSERT_EQ(_wputenv_s(L"LOCALAPPDATA", L""), 0);
    // True with no installed copy: the font table took the source file itself.
    EXPECT_TRUE(InstallFontForCurrentUser(source + L"\\HalvoSans.ttf", L"HalvoSans.ttf"));
    EXPECT_FALSE(InstallFontForCurrentUser(source + L"\\NoSuchFont.ttf", L"NoSuchFont.ttf"));
    _wputenv_s(L"LOCALAPPDATA", savedLocalAppData.c_str());
    EXPECT_FALSE(Exists(installed));
    EXPECT_EQ(RegistryValue(L"HalvoSans (TrueType)"), L"<absent>");
}

TEST_F(FontsTest, ACopyInUseStillRegistersAndAddsTheEarlierCopy) {
    ASSERT_TRUE(InstallFontForCurrentUser(source + L"\\HalvoSans.ttf", L"HalvoSans.ttf"));
    const std::wstring installed = UserFontFolder() + L"\\HalvoSans.ttf";
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kFontsKey, L"HalvoSans (TrueType)");
    UniqueFileHandle busy(
        CreateFileW(installed.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(busy);
    EXPECT_FALSE(CopyFileW((source + L"\\HalvoSans.ttf").c_str(), installed.c_str(), FALSE));
    const bool added = InstallFontForCurrentUser(source + L"\\HalvoSans.ttf", L"HalvoSans.ttf");
    busy.Reset();
    EXPECT_EQ(RegistryValue(L"HalvoSans (TrueType)"), installed);
    EXPECT_TRUE(added);
}

TEST_F(FontsTest, AMissingFontsKeyIsNotCreated) {
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, kFontsKey), ERROR_SUCCESS);
    EXPECT_TRUE(InstallFontForCurrentUser(source + L"\\HalvoSans.ttf", L"HalvoSans.ttf"));
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kFontsKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(Exists(UserFontFolder() + L"\\HalvoSans.ttf"));
}
