// UTF-8 <-> UTF-16 conversion never fails and replaces what is ill-formed.
#include <gtest/gtest.h>

#include <random>

#include "common/Text.h"

using HalvotraWindows::AsciiEqualIgnoringCase;
using HalvotraWindows::AsciiLower;
using HalvotraWindows::IsWellFormedUtf8;
using HalvotraWindows::ToWellFormedUtf8;
using HalvotraWindows::Utf8ToWide;
using HalvotraWindows::WideToUtf8;

namespace {

TEST(Text, Utf8ToWideTable) {
    const std::pair<std::string, std::wstring> cases[] = {
        {"", L""},
        {"abc", L"abc"},
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        {"Jos\xC3\xA9", L"Jos\u00E9"},
        {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
        {"\xC3", L"\uFFFD"},                                // truncated sequence
        {"\xC3(", L"\uFFFD("},                              // bad continuation
        {"\x80", L"\uFFFD"},                                // lone continuation
        {"\xC0\xAF", L"\uFFFD\uFFFD"},                      // overlong
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xE2\x82", L"\uFFFD"},                            // maximal prefix gives one replacement
        {"\xFF"
         "a",
         L"\uFFFD"
         "a"},
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(Utf8ToWide(in), expected) << in;
}

TEST(Text, WideToUtf8Table) {
    const std::pair<std::wstring, std::string> cases[] = {
        {L"", ""},
        {L"\u00E9", "\xC3\xA9"},
        {L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {L"\xD83D", "\xEF\xBF\xBD"},  // unpaired high surrogate
        {L"\xDE00x",
         "\xEF\xBF\xBD"
         "x"},  // unpaired low surrogate
        {std::wstring(L"\0", 1), std::string("\0", 1)},
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(WideToUtf8(in), expected);
}

TEST(Text, RoundTripOfEveryBmpCharacterAndSomeAstral) {
    std::wstring all;
    for (wchar_t c = 1; c < 0xD800; ++c) all.push_back(c);
    for (wchar_t c = 0xE000; c != 0; ++c) all.push_back(c);
    all += L"\xD800\xDC00\xDBFF\xDFFF";
    EXPECT_EQ(Utf8ToWide(WideToUtf8(all)), all);
}

TEST(Text, WellFormedUtf8Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain ascii text", "plain ascii text"},
        {"Jos\xC3\xA9 \xF0\x9F\x98\x80", "Jos\xC3\xA9 \xF0\x9F\x98\x80"},
        {"\xC3", "\xEF\xBF\xBD"},
        {"ab\xE2\x82", "ab\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
        {std::string("a\0\xFF", 3), std::string("a\0\xEF\xBF\xBD", 5)},
    };
    for (const auto& [in, expected] : cases) {
        EXPECT_EQ(ToWellFormedUtf8(in), expected) << in;
        EXPECT_EQ(IsWellFormedUtf8(in), in == expected) << in;
    }
}

// The one-pass repair must give exactly what the runtime's UTF-16 round trip gives.
TEST(Text, WellFormedUtf8MatchesTheUtf16RoundTrip) {
    std::mt19937 random(7);
    // Bytes biased towards lead and continuation bytes, so most strings are ill-formed somewhere.
    const unsigned char pool[] = {'a',  0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                  0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    for (int round = 0; round < 20000; ++round) {
        std::string bytes(random() % 12, '\0');
        for (char& c : bytes) c = static_cast<char>(pool[random() % sizeof pool]);
        const std::string viaUtf16 = WideToUtf8(Utf8ToWide(bytes));
        ASSERT_EQ(ToWellFormedUtf8(bytes), viaUtf16);
        ASSERT_EQ(IsWellFormedUtf8(bytes), viaUtf16 == bytes);
    }
}

// Only 'A' to 'Z' fold: the neighbours of the range, Latin-1 and other non-ASCII letters (which a
// locale-aware lower() folds) and the Turkish dotted capital I stay as they are.
TEST(Text, AsciiLowerTable) {
    const std::pair<std::string, std::string> narrow[] = {
        {"", ""},
        {"TRUE Yes oN", "true yes on"},
        {"@AZ[`az{", "@az[`az{"},
        {"\xC4\xD6\xDC", "\xC4\xD6\xDC"},                    // Latin-1 bytes
        {"\xC3\x84Rger \xC4\xB0", "\xC3\x84rger \xC4\xB0"},  // UTF-8 "Ärger İ"
        {std::string("A\0B", 3), std::string("a\0b", 3)},
    };
    for (const auto& [in, expected] : narrow) EXPECT_EQ(AsciiLower(in), expected) << in;

    const std::pair<std::wstring, std::wstring> wide[] = {
        {L"Content-TYPE", L"content-type"},
        {L"@AZ[`az{", L"@az[`az{"},
        {L"\u00C4\u0130\u212A\uFF21", L"\u00C4\u0130\u212A\uFF21"},  // Ä, İ, Kelvin, fullwidth A
        {std::wstring(L"X\0Y", 3), std::wstring(L"x\0y", 3)},
    };
    for (const auto& [in, expected] : wide) EXPECT_EQ(AsciiLower(in), expected);
}

TEST(Text, AsciiEqualIgnoringCaseTable) {
    const struct {
        std::wstring_view a, b;
        bool equal;
    } cases[] = {
        {L"", L"", true},
        {L"Last-Modified", L"last-modified", true},
        {L"EXPIRES", L"expires", true},
        {L"Expires", L"Expire", false},
        {L"@", L"`", false},  // 0x40 and 0x60 differ by the case bit but are no letters
        {L"[", L"{", false},
        {L"\u00C4", L"\u00E4", false},  // Ä and ä: not ASCII
        {L"k", L"\u212A", false},       // the Kelvin sign folds to k only under Unicode rules
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AsciiEqualIgnoringCase(c.a, c.b), c.equal);
        EXPECT_EQ(AsciiEqualIgnoringCase(c.b, c.a), c.equal);
    }
    EXPECT_TRUE(AsciiEqualIgnoringCase(std::string_view("On"), std::string_view("oN")));
    EXPECT_FALSE(AsciiEqualIgnoringCase(std::string_view("\xC4"), std::string_view("\xE4")));
}

}  // namespace
