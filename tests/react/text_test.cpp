// UTF-8 <-> UTF-16 conversion never fails and replaces what is ill-formed.
#include <gtest/gtest.h>

#include "common/Text.h"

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
        {"\xC3", L"\uFFFD"},                      // truncated sequence
        {"\xC3(", L"\uFFFD("},                    // bad continuation
        {"\x80", L"\uFFFD"},                      // lone continuation
        {"\xC0\xAF", L"\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xE2\x82", L"\uFFFD"},                  // maximal prefix gives one replacement
        {"\xFF" "a", L"\uFFFD" "a"},
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(Utf8ToWide(in), expected) << in;
}

TEST(Text, WideToUtf8Table) {
    const std::pair<std::wstring, std::string> cases[] = {
        {L"", ""},
        {L"\u00E9", "\xC3\xA9"},
        {L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {L"\xD83D", "\xEF\xBF\xBD"},          // unpaired high surrogate
        {L"\xDE00x", "\xEF\xBF\xBD" "x"},     // unpaired low surrogate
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

}  // namespace
