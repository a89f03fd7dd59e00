#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/Handles.h"
#include "common/Text.h"
#include "modules/device/DeviceInfoModule.h"
#include "modules/device/InstallId.h"
#include "testkit/TestRuntime.h"

using namespace HalvotraWindows;
using namespace HalvotraWindows::Testing;

namespace {

constexpr wchar_t kCryptography[] = L"SOFTWARE\\Microsoft\\Cryptography";
constexpr wchar_t kVersion[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr wchar_t kBios[] = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
constexpr char kGuid[] = "5e1c2a3b-0000-4a4a-9f9f-123456789abc";

void SetValue(HKEY root, const wchar_t* key, const wchar_t* name, DWORD type, const void* data,
              DWORD size) {
    ASSERT_EQ(RegSetKeyValueW(root, key, name, type, data, size), ERROR_SUCCESS)
        << WideToUtf8(name);
}

void SetString(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value) {
    SetValue(root, key, name, REG_SZ, value.c_str(),
             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void SetNumber(HKEY root, const wchar_t* key, const wchar_t* name, DWORD value) {
    SetValue(root, key, name, REG_DWORD, &value, sizeof(value));
}

// What the computer and user name queries give back.
struct FakeNames {
    std::optional<std::wstring> dnsHostName;  // nothing: the call fails
    std::optional<std::wstring> netbiosName;
    std::optional<std::wstring> userName;
    DWORD userSizeOverride = 0;  // reported size instead of length + 1 when not 0
};
FakeNames g_names;

BOOL FillName(const std::optional<std::wstring>& name, LPWSTR buffer, LPDWORD size) {
    if (!name || name->size() + 1 > *size) return FALSE;
    wcscpy(buffer, name->c_str());
    *size = static_cast<DWORD>(name->size());
    return TRUE;
}
BOOL WINAPI FakeComputerNameEx(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size) {
    return format == ComputerNamePhysicalDnsHostname && FillName(g_names.dnsHostName, buffer, size);
}
BOOL WINAPI FakeComputerName(LPWSTR buffer, LPDWORD size) {
    return FillName(g_names.netbiosName, buffer, size);
}
BOOL WINAPI FakeUserName(LPWSTR buffer, LPDWORD size) {
    if (!FillName(g_names.userName, buffer, size)) return FALSE;
    *size = g_names.userSizeOverride ? g_names.userSizeOverride : *size + 1;
    return TRUE;
}

// A registry tree of the test's own, under the current user, in place of HKEY_LOCAL_MACHINE.
class DeviceInfoFake : public testing::Test {
protected:
    void SetUp() override {
        m_path = L"Software\\HalvotraTests\\device-" + std::to_wstring(GetCurrentProcessId());
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, m_root.Put(), nullptr),
                  ERROR_SUCCESS);
        root = m_root.Get();
        g_names = FakeNames{L"fake-host", L"FAKE-NETBIOS", L"alice"};
        m_sources.registryRoot = root;
        m_sources.getComputerNameEx = FakeComputerNameEx;
        m_sources.getComputerName = FakeComputerName;
        m_sources.getUserName = FakeUserName;
        SetDeviceInfoSourcesForTesting(&m_sources);
    }
    void TearDown() override {
        SetDeviceInfoSourcesForTesting(nullptr);
        m_root.Reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
    }

    void FillEverySource() {
        SetString(root, kCryptography, L"MachineGuid", Utf8ToWide(kGuid));
        SetNumber(root, kVersion, L"CurrentMajorVersionNumber", 10);
        SetNumber(root, kVersion, L"CurrentMinorVersionNumber", 0);
        SetString(root, kVersion, L"CurrentBuild", L"19045");
        SetString(root, kVersion, L"DisplayVersion", L"22H2");
        SetString(root, kBios, L"SystemManufacturer", L"Fabrikam \u00C9lectronique");
        SetString(root, kBios, L"SystemProductName", L"Model \U0001F600 9");
    }

    json Info() { return rt.CallSync("RNWinDevice", "getInfoSync"); }

    HKEY root = nullptr;
    TestRuntime rt;

private:
    UniqueRegKey m_root;
    std::wstring m_path;
    DeviceInfoSources m_sources;
};

json SixStrings(const char* deviceName, const char* installId, const char* osVersion,
                const char* displayVersion, const char* manufacturer, const char* model) {
    return json{{"deviceName", deviceName},     {"installId", installId},
                {"osVersion", osVersion},       {"displayVersion", displayVersion},
                {"manufacturer", manufacturer}, {"model", model}};
}

}  // namespace

TEST_F(DeviceInfoFake, ReadsEverySource) {
    FillEverySource();
    json info = Info();
    EXPECT_EQ(info, SixStrings("fake-host", "3a97e8ec67e3b8252a3fc9fb178dbcaf", "10.0.19045",
                               "22H2", "Fabrikam \xC3\x89lectronique", "Model \xF0\x9F\x98\x80 9"));
    // Keys reach JavaScript in byte order.
    std::vector<std::string> keys;
    for (auto& [key, value] : info.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"deviceName", "displayVersion", "installId",
                                              "manufacturer", "model", "osVersion"}));
}

TEST_F(DeviceInfoFake, EverySourceUnreadableGivesSixEmptyStrings) {
    g_names = FakeNames{};
    EXPECT_EQ(Info(), SixStrings("", "", "", "", "", ""));
}

TEST_F(DeviceInfoFake, ComputerNameFallsBackToTheNetbiosName) {
    g_names.dnsHostName.reset();
    EXPECT_EQ(Info()["deviceName"], "FAKE-NETBIOS");
    g_names.dnsHostName = L"";  // success with an empty name counts as a failure
    EXPECT_EQ(Info()["deviceName"], "FAKE-NETBIOS");
    g_names.netbiosName = L"";
    EXPECT_EQ(Info()["deviceName"], "");
}

TEST_F(DeviceInfoFake, InstallIdFollowsGuidAndUserName) {
    FillEverySource();
    std::string first = Info()["installId"];
    EXPECT_EQ(first, "3a97e8ec67e3b8252a3fc9fb178dbcaf");
    EXPECT_EQ(Info()["installId"], first);

    g_names.userName = L"root";
    EXPECT_EQ(Info()["installId"], "ae8ae8d1d8faf1dfb82d07916b0b9f9d");

    // No user name: hashed over "halvotra|G|", trailing separator kept.
    g_names.userName.reset();
    EXPECT_EQ(Info()["installId"], "28593b8e77ff37039fe175f2df174d7d");
    g_names.userName = L"";  // reports a size of 1: the NUL alone
    EXPECT_EQ(Info()["installId"], "28593b8e77ff37039fe175f2df174d7d");

    // An empty GUID gives no identifier even with a user name.
    g_names.userName = L"alice";
    SetString(root, kCryptography, L"MachineGuid", L"");
    EXPECT_EQ(Info()["installId"], "");
    // So does a GUID of the wrong type.
    SetNumber(root, kCryptography, L"MachineGuid", 7);
    EXPECT_EQ(Info()["installId"], "");
}

TEST_F(DeviceInfoFake, OsVersionShapes) {
    struct Case {
        std::optional<DWORD> major;
        std::optional<DWORD> minor;
        std::optional<std::wstring> build;
        const char* expected;
    } cases[] = {
        {10, 0, L"19045", "10.0.19045"},
        {std::nullopt, 0, L"19045", "19045"},
        {0, 0, L"19045", "19045"},
        {10, std::nullopt, L"19045", "10.0.19045"},
        {10, 3, std::nullopt, "10.3"},
        {10, 0, L"", "10.0"},
        {std::nullopt, std::nullopt, std::nullopt, ""},
        {std::nullopt, 5, L"", ""},
    };
    for (const auto& c : cases) {
        RegDeleteTreeW(root, kVersion);
        if (c.major) SetNumber(root, kVersion, L"CurrentMajorVersionNumber", *c.major);
        if (c.minor) SetNumber(root, kVersion, L"CurrentMinorVersionNumber", *c.minor);
        if (c.build) SetString(root, kVersion, L"CurrentBuild", *c.build);
        EXPECT_EQ(Info()["osVersion"], c.expected) << c.expected;
    }
    // A major version stored as text is of the wrong type, so unreadable.
    RegDeleteTreeW(root, kVersion);
    SetString(root, kVersion, L"CurrentMajorVersionNumber", L"10");
    SetString(root, kVersion, L"CurrentBuild", L"19045");
    EXPECT_EQ(Info()["osVersion"], "19045");
}

TEST_F(DeviceInfoFake, StringValuesReadWholeOrNotAtAll) {
    struct Case {
        std::wstring stored;
        DWORD type;
        std::string expected;
    } cases[] = {
        {std::wstring(511, L'm'), REG_SZ, std::string(511, 'm')},
        {std::wstring(512, L'm'), REG_SZ, ""},
        {std::wstring(3000, L'm'), REG_SZ, ""},
        {std::wstring(L"Acme\0Hidden", 11), REG_SZ, "Acme"},
        {L"Acme", REG_MULTI_SZ, ""},
        {L"Acme", REG_BINARY, ""},
    };
    for (const auto& c : cases) {
        SetValue(root, kBios, L"SystemManufacturer", c.type, c.stored.c_str(),
                 static_cast<DWORD>((c.stored.size() + 1) * sizeof(wchar_t)));
        EXPECT_EQ(Info()["manufacturer"], c.expected) << c.stored.size();
    }
    // A GUID too long to read counts as missing.
    SetString(root, kCryptography, L"MachineGuid", std::wstring(600, L'g'));
    EXPECT_EQ(Info()["installId"], "");
}

// Wine's own registry and names, with the values Wine leaves empty written for the test and
// put back afterwards. Only this test touches them.
TEST(DeviceInfoWine, ReadsTheRealRegistryAndNames) {
    struct Saved {
        const wchar_t* key;
        const wchar_t* name;
        std::optional<std::wstring> value;
    };
    std::vector<Saved> saved = {{kVersion, L"DisplayVersion", {}},
                                {kBios, L"SystemManufacturer", {}},
                                {kBios, L"SystemProductName", {}}};
    for (auto& s : saved) {
        wchar_t buffer[512] = {};
        DWORD size = sizeof(buffer);
        if (RegGetValueW(HKEY_LOCAL_MACHINE, s.key, s.name, RRF_RT_REG_SZ, nullptr, buffer,
                         &size) == ERROR_SUCCESS) {
            s.value = buffer;
        }
    }
    SetString(HKEY_LOCAL_MACHINE, kVersion, L"DisplayVersion", L"22H2");
    SetString(HKEY_LOCAL_MACHINE, kBios, L"SystemManufacturer", L"Halvotra Test Works");
    SetString(HKEY_LOCAL_MACHINE, kBios, L"SystemProductName", L"Bench \u00C9dition");

    json info;
    {
        TestRuntime rt;
        info = rt.CallSync("RNWinDevice", "getInfoSync");
    }
    for (const auto& s : saved) {
        if (s.value) {
            SetString(HKEY_LOCAL_MACHINE, s.key, s.name, *s.value);
        } else {
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, s.key, s.name);
        }
    }

    wchar_t name[256] = {};
    DWORD size = 256;
    ASSERT_TRUE(GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &size));
    EXPECT_EQ(info["deviceName"], WideToUtf8(name));
    EXPECT_FALSE(info["deviceName"].get<std::string>().empty());

    wchar_t guid[512] = {};
    size = sizeof(guid);
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kCryptography, L"MachineGuid", RRF_RT_REG_SZ,
                           nullptr, guid, &size),
              ERROR_SUCCESS);
    wchar_t user[257] = {};
    size = 257;
    ASSERT_TRUE(GetUserNameW(user, &size));
    EXPECT_EQ(info["installId"], ComputeInstallId(guid, user));
    EXPECT_EQ(info["installId"].get<std::string>().size(), 32u);

    // The prefix is set to Windows 10.
    wchar_t build[512] = {};
    size = sizeof(build);
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kVersion, L"CurrentBuild", RRF_RT_REG_SZ, nullptr,
                           build, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(info["osVersion"], "10.0." + WideToUtf8(build));

    EXPECT_EQ(info["displayVersion"], "22H2");
    EXPECT_EQ(info["manufacturer"], "Halvotra Test Works");
    EXPECT_EQ(info["model"],
              "Bench \xC3\x89"
              "dition");
}
