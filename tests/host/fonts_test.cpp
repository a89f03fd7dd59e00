#include "host/Fonts.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// The value's data as stored, every byte of it, as another program reading the registry gets it
// (RegGetValueW would add a missing NUL).
std::wstring RegistryValue(const std::wstring& name) {
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kFontsKey, 0, KEY_QUERY_VALUE, key.Put()) !=
        ERROR_SUCCESS) {
        return L"<no key>";
    }
    wchar_t data[MAX_PATH + 1] = {};
    DWORD size = sizeof(data);
    DWORD type = 0;
    if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data),
                         &size) != ERROR_SUCCESS) {
        return L"<absent>";
    }
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    if (size % sizeof(wchar_t) != 0) return L"<odd size " + std::to_wstring(size) + L">";
    return std::wstring(data, size / sizeof(wchar_t));
}

// What the program hands to RegSetValueExW. The system adds a NUL that the count leaves out when
// one follows the data in memory (Wine does, as its sources say Windows does), so the stored value
// alone cannot show a count without its NUL: the count itself is looked at.
struct RegistryWrite {
    std::wstring name;
    DWORD type;
    std::string data;
};
std::vector<RegistryWrite> g_registryWrites;
decltype(&RegSetValueExW) g_realRegSetValueExW = nullptr;

LSTATUS WINAPI RecordingRegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type,
                                       const BYTE* data, DWORD size) {
    g_registryWrites.push_back(
        {name ? name : L"", type, std::string(reinterpret_cast<const char*>(data), size)});
    return g_realRegSetValueExW(key, name, reserved, type, data, size);
}

// Points this program's import of a function at another; returns what it pointed at (null when
// the program does not import it).
void* ReplaceImport(const char* dll, const char* function, void* replacement) {
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* entry =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
        auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
            DWORD protection = 0;
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE,
                           &protection);
            void* previous = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), protection,
                           &protection);
            return previous;
        }
    }
    return nullptr;
}

// Records every RegSetValueExW of the program while it lives.
class RegistryWrites {
public:
    RegistryWrites() {
        g_registryWrites.clear();
        g_realRegSetValueExW = reinterpret_cast<decltype(&RegSetValueExW)>(ReplaceImport(
            "advapi32.dll", "RegSetValueExW", reinterpret_cast<void*>(&RecordingRegSetValueExW)));
    }
    ~RegistryWrites() {
        if (g_realRegSetValueExW) {
            ReplaceImport("advapi32.dll", "RegSetValueExW",
                          reinterpret_cast<void*>(g_realRegSetValueExW));
        }
    }
    bool Watching() const { return g_realRegSetValueExW != nullptr; }
    // The bytes handed over for the value, or a marker when it was not written once as REG_SZ.
    std::string DataOf(const std::wstring& name) const {
        std::string data = "<not written>";
        int writes = 0;
        for (const RegistryWrite& write : g_registryWrites) {
            if (write.name != name) continue;
            data = write.type == REG_SZ ? write.data : "<not REG_SZ>";
            ++writes;
        }
        return writes > 1 ? "<written " + std::to_string(writes) + " times>" : data;
    }
};

// The bytes of text and its NUL.
std::string BytesWithNul(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.c_str()),
                       (text.size() + 1) * sizeof(wchar_t));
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
    const RegistryWrites writes;
    ASSERT_TRUE(writes.Watching());
    EXPECT_EQ(InstallFontsFromFolder(source), 2);
    EXPECT_EQ(g_fontChanges, 1);
    for (const wchar_t* name : {L"HalvoSans", L"Halvo.Sans-Bold"}) {
        SCOPED_TRACE(name);
        const std::wstring installed = UserFontFolder() + L"\\" + name + L".ttf";
        EXPECT_TRUE(Exists(installed));
        EXPECT_EQ(RegistryValue(std::wstring(name) + L" (TrueType)"), installed + L'\0');
        // With its NUL, as the registry asks of REG_SZ data.
        EXPECT_EQ(writes.DataOf(std::wstring(name) + L" (TrueType)"), BytesWithNul(installed));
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
    EXPECT_EQ(RegistryValue(L"HalvoSans (TrueType)"), installed + L'\0');
    EXPECT_TRUE(added);
}

TEST_F(FontsTest, AMissingFontsKeyIsNotCreated) {
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, kFontsKey), ERROR_SUCCESS);
    EXPECT_TRUE(InstallFontForCurrentUser(source + L"\\HalvoSans.ttf", L"HalvoSans.ttf"));
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kFontsKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(Exists(UserFontFolder() + L"\\HalvoSans.ttf"));
}
