#include "common/GeneratedNames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace HalvotraWindows {
namespace {

bool AllUpperHex(const std::wstring& text) {
    for (wchar_t c : text) {
        if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'))) return false;
    }
    return true;
}

TEST(GeneratedNames, SixteenDigitsInFieldOrder) {
    for (int i = 0; i < 200; ++i) {
        const std::wstring name = GuidHex16();
        ASSERT_EQ(name.size(), 16u);
        EXPECT_TRUE(AllUpperHex(name)) << name;
        // A random GUID's third field starts with its version, 4: the fields are in order and
        // zero-padded to their full widths.
        EXPECT_EQ(name[12], L'4') << name;
    }
}

TEST(GeneratedNames, TwentyDigitsAddTheLastFieldsFirstBytes) {
    for (int i = 0; i < 200; ++i) {
        const std::wstring name = GuidHex20();
        ASSERT_EQ(name.size(), 20u);
        EXPECT_TRUE(AllUpperHex(name)) << name;
        EXPECT_EQ(name[12], L'4') << name;
        // The first byte of the last field carries the variant bits 10xx.
        EXPECT_NE(std::wstring(L"89AB").find(name[16]), std::wstring::npos) << name;
    }
}

TEST(GeneratedNames, FreshEveryCall) {
    std::set<std::wstring> short16;
    std::set<std::wstring> long20;
    for (int i = 0; i < 2000; ++i) {
        short16.insert(GuidHex16());
        long20.insert(GuidHex20());
    }
    EXPECT_EQ(short16.size(), 2000u);
    EXPECT_EQ(long20.size(), 2000u);
}

}  // namespace
}  // namespace HalvotraWindows
