#include "host/HexColor.h"

#include <string>

#include <gtest/gtest.h>

namespace HalvotraWindows {
namespace {

constexpr Windows::UI::Color kFallback{0x11, 0x22, 0x33, 0x44};

TEST(ParseHexColor, ReadsColourTextsOrFallsBack) {
    using namespace std::string_literals;
    const struct {
        std::string text;
        Windows::UI::Color expected;
    } cases[] = {
        {"#FF0000", {0xFF, 0xFF, 0x00, 0x00}},
        {"FF0000", {0xFF, 0xFF, 0x00, 0x00}},
        {"#80FF0000", {0x80, 0xFF, 0x00, 0x00}},
        {"80ff0000", {0x80, 0xFF, 0x00, 0x00}},
        {"#0f1014", {0xFF, 0x0F, 0x10, 0x14}},
        {"#00000000", {0x00, 0x00, 0x00, 0x00}},
        {"#FFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF}},
        // Digits are read up to the first character that is none.
        {"#12345G", {0xFF, 0x01, 0x23, 0x45}},
        {"#1234567Z", {0x01, 0x23, 0x45, 0x67}},
        {"12\0"
         "456"s,
         {0xFF, 0x00, 0x00, 0x12}},
        // What the C runtime accepts before the digits.
        {"  1234", {0xFF, 0x00, 0x12, 0x34}},
        {"\t\n1234", {0xFF, 0x00, 0x12, 0x34}},
        {"+12345", {0xFF, 0x01, 0x23, 0x45}},
        {"-00001", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"-12345", {0xFF, 0xFE, 0xDC, 0xBB}},
        {"#-0000001", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"0x1234", {0xFF, 0x00, 0x12, 0x34}},
        {"0XABCDEF", {0x00, 0xAB, 0xCD, 0xEF}},
        {"-0x001", {0xFF, 0xFF, 0xFF, 0xFF}},
        // "0x" without a digit after it: its "0" is the one digit read.
        {"0xZZZZ", {0xFF, 0x00, 0x00, 0x00}},
        {"#0x", kFallback},
        // Wrong lengths.
        {"", kFallback},
        {"#", kFallback},
        {"#FFF", kFallback},
        {"#FF00000", kFallback},
        {"#FF00000000", kFallback},
        {"false", kFallback},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", kFallback},
        // Only one "#" is removed.
        {"##FF0000", kFallback},
        // No digit at all.
        {"#GG0000", kFallback},
        {"      ", kFallback},
        {"+-1234", kFallback},
        {"--1234", kFallback},
        {"x12345", kFallback},
        {"\xC3\xA9"
         "1234",
         kFallback},
    };
    for (const auto& c : cases) {
        const Windows::UI::Color got = ParseHexColor(c.text, kFallback);
        EXPECT_EQ(got, c.expected) << '"' << c.text << "\" gave " << int(got.A) << ',' << int(got.R)
                                   << ',' << int(got.G) << ',' << int(got.B);
    }
}

}  // namespace
}  // namespace HalvotraWindows
