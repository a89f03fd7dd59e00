#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/Base64.h"

using namespace HalvotraWindows;

namespace {

std::vector<uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

std::string Encode(std::string_view s) {
    return Base64Encode(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

struct Vector {
    const char* plain;
    const char* encoded;
};

// RFC 4648, section 10.
const Vector kRfcVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

}  // namespace

TEST(Base64, EncodesRfcVectors) {
    for (const auto& v : kRfcVectors) {
        EXPECT_EQ(Encode(v.plain), v.encoded) << v.plain;
        std::string s(v.plain);
        EXPECT_EQ(Base64EncodeWide(reinterpret_cast<const uint8_t*>(s.data()), s.size()),
                  std::wstring(v.encoded, v.encoded + std::strlen(v.encoded)));
    }
}

TEST(Base64, DecodesRfcVectors) {
    for (const auto& v : kRfcVectors) {
        std::vector<uint8_t> out{0xAA};
        ASSERT_TRUE(Base64Decode(std::string_view(v.encoded), out)) << v.encoded;
        EXPECT_EQ(out, Bytes(v.plain)) << v.encoded;
        std::string e(v.encoded);
        std::vector<uint8_t> wideOut{0xAA};
        ASSERT_TRUE(Base64Decode(std::wstring(e.begin(), e.end()), wideOut)) << v.encoded;
        EXPECT_EQ(wideOut, Bytes(v.plain)) << v.encoded;
    }
}

TEST(Base64, UsesWholeAlphabetAndHighBytes) {
    std::vector<uint8_t> data = {0x00, 0x10, 0x83, 0x10, 0x51, 0x87, 0x20, 0x92, 0x8B, 0x30,
                                 0xD3, 0x8F, 0x41, 0x14, 0x93, 0x51, 0x55, 0x97, 0x61, 0x96,
                                 0x9B, 0x71, 0xD7, 0x9F, 0x82, 0x18, 0xA3, 0x92, 0x59, 0xA7,
                                 0xA2, 0x9A, 0xAB, 0xB2, 0xDB, 0xAF, 0xC3, 0x1C, 0xB3, 0xD3,
                                 0x5D, 0xB7, 0xE3, 0x9E, 0xBB, 0xF3, 0xDF, 0xBF};
    const char* expected = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    EXPECT_EQ(Base64Encode(data.data(), data.size()), expected);
    std::vector<uint8_t> out;
    ASSERT_TRUE(Base64Decode(std::string_view(expected), out));
    EXPECT_EQ(out, data);
}

TEST(Base64, RefusesNonCanonicalText) {
    const char* refused[] = {
        "Zg",          // padding missing
        "Zg=",         // padding short
        "Zm9",         // length not a multiple of 4
        "Z",           //
        "Zm9vY",       //
        "Zg==Zg==",    // padding in the middle
        "Zm=v",        // '=' before a data character
        "Z===",        // three '='
        "====",        // padding alone
        "=Zm9",        // '=' first
        "Zm9v\n",      // line break
        "Zm9v ",       // trailing space
        " Zm9",        // leading space
        "Zm 9v",       // space inside
        "Zm9v\r\nYm",  // CR LF
        "Zm9-",        // URL-safe alphabet
        "Zm9_",        //
        "Zm9v*mFy",    // outside the alphabet
        "Zh==",        // non-zero bits left over after one byte
        "Zm9=",        // non-zero bits left over after two bytes
        "QR==",        //
    };
    for (const char* text : refused) {
        std::vector<uint8_t> out{1, 2, 3};
        EXPECT_FALSE(Base64Decode(std::string_view(text), out)) << '"' << text << '"';
        EXPECT_TRUE(out.empty()) << text;
    }
    std::vector<uint8_t> out;
    EXPECT_FALSE(Base64Decode(std::string_view("Zm\0v", 4), out)) << "embedded NUL";
    EXPECT_FALSE(Base64Decode(std::string_view("Zm9v\xC3\xA9"
                                               "Fy"),
                              out))
        << "non-ASCII";
    EXPECT_FALSE(Base64Decode(std::string_view("Zm9\x80"), out)) << "high byte";
}

TEST(Base64, RefusesABadCharacterAtAnyPositionOfALongText) {
    std::vector<uint8_t> data(90);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    const std::string good = Base64Encode(data.data(), data.size());
    const char bad[] = {'*', '=', ' ', '\n', '-', '\0', '\x80', '\xFF'};
    for (size_t position = 0; position < good.size(); ++position) {
        for (char c : bad) {
            if (c == '=' && position + 2 >= good.size()) continue;  // may be valid padding there
            std::string text = good;
            text[position] = c;
            std::vector<uint8_t> out;
            EXPECT_FALSE(Base64Decode(std::string_view(text), out))
                << "position " << position << " char " << int(static_cast<unsigned char>(c));
            std::wstring wide(text.begin(), text.end());
            wide[position] = static_cast<wchar_t>(static_cast<unsigned char>(c));
            EXPECT_FALSE(Base64Decode(std::wstring_view(wide), out)) << "wide " << position;
        }
    }
}

TEST(Base64, WideRefusesUnitsAboveLatin1EvenWhenTheLowByteIsInTheAlphabet) {
    std::vector<uint8_t> out;
    // U+0141 and U+4E5A end in 0x41 'A' and 0x5A 'Z'.
    EXPECT_FALSE(Base64Decode(std::wstring_view(L"Zm9\u0141"), out));
    EXPECT_FALSE(Base64Decode(std::wstring_view(L"\u4E5Am9v"), out));
    EXPECT_FALSE(Base64Decode(std::wstring_view(L"Zm9v\u013D\u013D\u013D\u013D"), out));
    EXPECT_FALSE(Base64Decode(std::wstring_view(L"Zg\u013D="), out));
    ASSERT_TRUE(Base64Decode(std::wstring_view(L"Zm9vYmFy"), out));
    EXPECT_EQ(out, Bytes("foobar"));
}

TEST(Base64, RoundTripsRandomBuffers) {
    std::mt19937 rng(12345);
    for (size_t length = 0; length <= 300; ++length) {
        std::vector<uint8_t> data(length);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        std::string text = Base64Encode(data.data(), data.size());
        ASSERT_EQ(text.size(), (length + 2) / 3 * 4);
        std::vector<uint8_t> back;
        ASSERT_TRUE(Base64Decode(std::string_view(text), back)) << length;
        ASSERT_EQ(back, data) << length;
        std::wstring wide = Base64EncodeWide(data.data(), data.size());
        ASSERT_EQ(wide, std::wstring(text.begin(), text.end()));
        std::vector<uint8_t> wideBack;
        ASSERT_TRUE(Base64Decode(std::wstring_view(wide), wideBack)) << length;
        ASSERT_EQ(wideBack, data) << length;
    }
}
