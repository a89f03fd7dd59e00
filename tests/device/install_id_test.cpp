#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "modules/device/InstallId.h"

using namespace HalvotraWindows;

TEST(ToHex16, WritesSixteenLowerCaseDigits) {
    struct Case {
        uint64_t value;
        const char* hex;
    } cases[] = {
        {0, "0000000000000000"},
        {1, "0000000000000001"},
        {0xABCDEF, "0000000000abcdef"},
        {0x0123456789ABCDEFull, "0123456789abcdef"},
        {0xcbf29ce484222325ull, "cbf29ce484222325"},
        {UINT64_MAX, "ffffffffffffffff"},
    };
    for (const auto& c : cases) EXPECT_EQ(ToHex16(c.value), c.hex) << c.hex;
}

// Expected values computed separately with a plain FNV-1a loop over the UTF-8 bytes of
// "halvotra|<guid>|<user>" (first half from 0xcbf29ce484222325, second from 0x100000001b3).
TEST(ComputeInstallId, MatchesIndependentlyComputedHashes) {
    struct Case {
        const wchar_t* guid;
        const wchar_t* user;
        const char* id;
    } cases[] = {
        {L"G", L"U", "b41d26425c716e8c4ca8e0d839fc3262"},
        {L"G", L"", "ed5cb2d65e5f9911e54cbfbb0dab3f43"},
        {L"g", L"u", "ca256642fa28fe4c369fe0d79c435c62"},
        // Taken as stored: braces and letter case change the identifier.
        {L"{5E1C2A3B-0000-4A4A-9F9F-123456789ABC}", L"root", "b619a29e6414e28d33658f290e59a1c7"},
        {L"5e1c2a3b-0000-4a4a-9f9f-123456789abc", L"root", "ae8ae8d1d8faf1dfb82d07916b0b9f9d"},
        {L"5e1c2a3b-0000-4a4a-9f9f-123456789abc", L"alice", "3a97e8ec67e3b8252a3fc9fb178dbcaf"},
        // Hashed as UTF-8, surrogate pair included.
        {L"\u00DCn\u00EFc\u00F8d\u00E9-\U0001F600", L"J\u00FCrgen",
         "c55ebf0bf440a134a391e439fc26b7e6"},
    };
    for (const auto& c : cases) {
        std::string id = ComputeInstallId(c.guid, c.user);
        EXPECT_EQ(id, c.id) << c.id;
        EXPECT_EQ(ComputeInstallId(c.guid, c.user), id) << "stable";
    }
}

TEST(FormatOsVersion, ShapesMajorMinorAndBuild) {
    struct Case {
        uint32_t major;
        uint32_t minor;
        const wchar_t* build;
        const wchar_t* text;
    } cases[] = {
        {10, 0, L"19045", L"10.0.19045"},
        {10, 0, L"", L"10.0"},
        {6, 3, L"9600", L"6.3.9600"},
        {0, 0, L"18362", L"18362"},
        {0, 7, L"18362", L"18362"},
        {0, 0, L"", L""},
        {4294967295u, 4294967295u, L"1", L"4294967295.4294967295.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatOsVersion(c.major, c.minor, c.build), c.text);
}

TEST(DeviceWideToUtf8, ConvertsAndReplacesLoneSurrogates) {
    EXPECT_EQ(DeviceWideToUtf8(L""), "");
    EXPECT_EQ(DeviceWideToUtf8(L"Dell Inc."), "Dell Inc.");
    EXPECT_EQ(DeviceWideToUtf8(L"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(DeviceWideToUtf8(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");
}
