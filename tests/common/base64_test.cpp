/*
 * Tests the Base64 codec's narrow and wide encoders, its encoder that writes into a caller's
 * buffer, and its strict decoder for narrow and wide text. Results are checked against fixed
 * vectors, a bit-at-a-time reference encoder and seeded random buffers. The fixture is
 * parameterised, so each TEST_P runs twice: once with the process-wide vector switch on and once
 * with it off, and the switch is turned back on afterwards. Refusal tests change one character of
 * a valid encoding and expect failure plus an emptied output vector. Success cases expect the
 * output vector to be replaced, not appended to. A last unparameterised test compares the vector
 * and scalar paths directly on buffers of several thousand bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/Base64.h"

using namespace HalvotraWindows;

namespace {

// Copies the characters of s into a byte vector, so decoded output can be compared with plain text
// by vector equality.
std::vector<uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// Passes the raw bytes of a string to Base64Encode, so test data can stay as string literals.
std::string Encode(std::string_view s) {
    return Base64Encode(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Both members are NUL-terminated literals, so plain text in a vector cannot hold a zero byte.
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

// Holds 64 characters plus the terminator; a character's index is its six-bit value. The reference
// encoder and AlphabetValue both use it, so it decides which bytes the decoder must accept.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Plain reference codec, one bit at a time, to check the real one against.
std::string ReferenceEncode(const std::vector<uint8_t>& data) {
    // The finished encoding, padded with '=' to a multiple of four.
    std::string text;
    // Older bits shift out of the top of the 32-bit word unnoticed; only the low count bits still
    // matter, and count never exceeds 13.
    uint32_t bits = 0;
    int count = 0;
    for (uint8_t b : data) {
        // Example: for "f" (0x66) count becomes 8, the loop emits 011001 = 25 = 'Z', and two bits
        // remain.
        bits = bits << 8 | b;
        count += 8;
        while (count >= 6) {
            count -= 6;
            text += kAlphabet[(bits >> count) & 63];
        }
    }
    // Leftover bits are left-aligned and zero-filled: the two bits 10 of "f" shifted by 4 give
    // 100000 = 32 = 'g', then padding makes "Zg==".
    if (count > 0) text += kAlphabet[(bits << (6 - count)) & 63];
    while (text.size() % 4 != 0) text += '=';
    return text;
}

// Returns the six-bit value of unit, or -1 outside the alphabet; unit is 32-bit, so a wide unit
// such as 0x141 never matches 'A' by its low byte.
int AlphabetValue(uint32_t unit) {
    for (int i = 0; i < 64; ++i) {
        if (static_cast<unsigned char>(kAlphabet[i]) == unit) return i;
    }
    return -1;
}

// The same length and seed always give the same buffer, so a failing length can be replayed; each
// byte keeps the low eight bits of one generator output.
std::vector<uint8_t> RandomBytes(size_t length, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> data(length);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    return data;
}

// Runs every case once with the vector paths on and once with them off.
class Base64 : public ::testing::TestWithParam<bool> {
protected:
    // Skips before touching the switch, so a skipped vector run leaves the shared state as it was.
    void SetUp() override {
        if (GetParam() && !Base64SimdAvailable()) GTEST_SKIP() << "no SSSE3 on this CPU";
        SetBase64SimdEnabledForTesting(GetParam());
    }
    // Every test, including the unparameterised one at the end, can then assume the vector path
    // starts enabled.
    void TearDown() override { SetBase64SimdEnabledForTesting(true); }
};

// Runs true first and false second; the name generator labels the runs Simd and Scalar instead of
// 0 and 1.
INSTANTIATE_TEST_SUITE_P(Paths, Base64, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Simd" : "Scalar");
                         });

}  // namespace

// The wide expectation widens each ASCII character of the narrow encoding one to one.
TEST_P(Base64, EncodesRfcVectors) {
    for (const auto& v : kRfcVectors) {
        EXPECT_EQ(Encode(v.plain), v.encoded) << v.plain;
        std::string s(v.plain);
        EXPECT_EQ(Base64EncodeWide(reinterpret_cast<const uint8_t*>(s.data()), s.size()),
                  std::wstring(v.encoded, v.encoded + std::strlen(v.encoded)));
    }
}

// Output starts with a stray 0xAA, so the equality shows the decoder replaces the contents; the
// empty text must decode to an empty vector.
TEST_P(Base64, DecodesRfcVectors) {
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

// The 48 bytes encode to exactly 64 characters, each alphabet character once and in order, with no
// padding. Every table entry of encoder and decoder is used, and many bytes are 0x80 or above.
TEST_P(Base64, UsesWholeAlphabetAndHighBytes) {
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

TEST_P(Base64, RefusesNonCanonicalText) {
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
    // Each text is refused even though out starts with three bytes, and out must come back empty.
    for (const char* text : refused) {
        std::vector<uint8_t> out{1, 2, 3};
        EXPECT_FALSE(Base64Decode(std::string_view(text), out)) << '"' << text << '"';
        EXPECT_TRUE(out.empty()) << text;
    }
    // The last three cases reuse one vector and check only the result.
    std::vector<uint8_t> out;
    // The explicit length keeps the NUL inside the view; built from the bare literal, the view
    // would stop at it.
    EXPECT_FALSE(Base64Decode(std::string_view("Zm\0v", 4), out)) << "embedded NUL";
    // The literal is split because "\xA9Fy" would read F as a further hex digit; the eight bytes
    // are a multiple of four, so only the non-ASCII pair can cause the refusal.
    EXPECT_FALSE(Base64Decode(std::string_view("Zm9v\xC3\xA9"
                                               "Fy"),
                              out))
        << "non-ASCII";
    EXPECT_FALSE(Base64Decode(std::string_view("Zm9\x80"), out)) << "high byte";
}

// 90 bytes encode to 120 characters with no padding; every position gets every bad character in
// both narrow and wide form.
TEST_P(Base64, RefusesABadCharacterAtAnyPositionOfALongText) {
    std::vector<uint8_t> data(90);
    // i * 37 + 11 truncated to a byte gives varied but fixed data.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    const std::string good = Base64Encode(data.data(), data.size());
    const char bad[] = {'*', '=', ' ', '\n', '-', '\0', '\x80', '\xFF'};
    for (size_t position = 0; position < good.size(); ++position) {
        for (char c : bad) {
            // The last two places of a valid text can hold padding, so '=' there is not a sure
            // error.
            if (c == '=' && position + 2 >= good.size()) continue;  // may be valid padding there
            std::string text = good;
            text[position] = c;
            std::vector<uint8_t> out;
            EXPECT_FALSE(Base64Decode(std::string_view(text), out))
                << "position " << position << " char " << int(static_cast<unsigned char>(c));
            std::wstring wide(text.begin(), text.end());
            // Widening a char sign-extends bytes from 0x80 where char is signed; resetting the
            // unit through unsigned char gives exactly 0x80 or 0xFF.
            wide[position] = static_cast<wchar_t>(static_cast<unsigned char>(c));
            EXPECT_FALSE(Base64Decode(std::wstring_view(wide), out)) << "wide " << position;
        }
    }
}

// Wide decoding must refuse any unit above 0xFF instead of looking only at its low byte.
TEST_P(Base64, WideRefusesUnitsAboveLatin1EvenWhenTheLowByteIsInTheAlphabet) {
    std::vector<uint8_t> out;
    // U+0141 and U+4E5A end in 0x41 'A' and 0x5A 'Z'.
    EXPECT_FALSE(Base64Decode(std::wstring_view(L"Zm9\u0141"), out));
    EXPECT_FALSE(Base64Decode(std::wstring_view(L"\u4E5Am9v"), out));
    // Four units whose low byte is 0x3D, '=', fill a second quad where padding could otherwise
    // appear.
    EXPECT_FALSE(Base64Decode(std::wstring_view(L"Zm9v\u013D\u013D\u013D\u013D"), out));
    EXPECT_FALSE(Base64Decode(std::wstring_view(L"Zg\u013D="), out));
    // After the refusals, the same vector still receives a full valid decode.
    ASSERT_TRUE(Base64Decode(std::wstring_view(L"Zm9vYmFy"), out));
    EXPECT_EQ(out, Bytes("foobar"));
}

// Lengths 0 to 300 cover every remainder mod 3 and many multiples of any block size.
TEST_P(Base64, RoundTripsRandomBuffers) {
    std::mt19937 rng(12345);
    for (size_t length = 0; length <= 300; ++length) {
        std::vector<uint8_t> data(length);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        std::string text = Base64Encode(data.data(), data.size());
        // Example: length 4 gives (4 + 2) / 3 * 4 = 8 characters, the last two being padding.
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

TEST_P(Base64, EncodesLikeTheReferenceAtEveryLengthAroundTheVectorSteps) {
    for (size_t length = 0; length <= 200; ++length) {
        // Seeding with the length makes each length's data different yet reproducible.
        std::vector<uint8_t> data = RandomBytes(length, static_cast<uint32_t>(length) + 7);
        std::string expected = ReferenceEncode(data);
        // The output must fill exactly its length: guard bytes on both sides stay untouched.
        std::string buffer(expected.size() + 32, '#');
        // Base64EncodeTo gets no output size, so the caller must provide exactly the encoded
        // length; offset 16 leaves 16 guard bytes on each side.
        Base64EncodeTo(data.data(), data.size(), buffer.data() + 16);
        EXPECT_EQ(buffer.substr(16, expected.size()), expected) << length;
        EXPECT_EQ(buffer.substr(0, 16), std::string(16, '#')) << length;
        EXPECT_EQ(buffer.substr(16 + expected.size()), std::string(16, '#')) << length;
        EXPECT_EQ(Base64Encode(data.data(), data.size()), expected) << length;
        EXPECT_EQ(Base64EncodeWide(data.data(), data.size()),
                  std::wstring(expected.begin(), expected.end()))
            << length;
    }
}

TEST_P(Base64, EncodesEverySixBitValueAtEveryPlaceOfAStep) {
    // 64 values at each of the 16 character places of a 12-byte step: value v at place p is
    // (v + p) % 64, which covers every pair of value and place.
    for (int shift = 0; shift < 64; ++shift) {
        // 96 bytes form eight 12-byte steps and encode to 128 characters with no padding.
        std::vector<uint8_t> data(12 * 8);
        uint32_t bits = 0;
        int count = 0;
        size_t o = 0;
        // Each place appends six bits and a byte is taken once eight are ready; 128 places give
        // 768 bits, exactly 96 bytes, so nothing is left over.
        for (size_t place = 0; place < data.size() / 3 * 4; ++place) {
            bits = bits << 6 | static_cast<uint32_t>((place + shift) % 64);
            count += 6;
            if (count >= 8) {
                count -= 8;
                // Example: for shift 0, values 0 and 1 give 12 bits, the top eight give byte 0x00,
                // and count keeps 4.
                data[o++] = static_cast<uint8_t>(bits >> count);
            }
        }
        // The reference output is checked against the intended pattern first, so a wrong
        // construction fails here and not in the codec.
        std::string expected = ReferenceEncode(data);
        for (size_t place = 0; place < expected.size(); ++place) {
            ASSERT_EQ(expected[place], kAlphabet[(place + shift) % 64]);
        }
        EXPECT_EQ(Base64Encode(data.data(), data.size()), expected) << shift;
        std::vector<uint8_t> back;
        ASSERT_TRUE(Base64Decode(std::string_view(expected), back)) << shift;
        EXPECT_EQ(back, data) << shift;
        std::wstring wide(expected.begin(), expected.end());
        // back already holds the narrow result, so passing again shows the wide decode replaces
        // it.
        ASSERT_TRUE(Base64Decode(std::wstring_view(wide), back)) << shift;
        EXPECT_EQ(back, data) << shift;
    }
}

// Random data of every length up to 200 is decoded from its reference encoding, narrow and wide.
TEST_P(Base64, DecodesWithoutWritingPastTheOutputAtEveryLength) {
    for (size_t length = 0; length <= 200; ++length) {
        std::vector<uint8_t> data = RandomBytes(length, static_cast<uint32_t>(length) + 99);
        std::string text = ReferenceEncode(data);
        std::vector<uint8_t> out(length + 64, 0xAA);  // larger than needed: must shrink
        // out starts 64 bytes too long and filled with 0xAA; equality shows it is cut to exactly
        // the decoded length.
        ASSERT_TRUE(Base64Decode(std::string_view(text), out)) << length;
        EXPECT_EQ(out, data) << length;
        std::vector<uint8_t> wideOut;
        ASSERT_TRUE(Base64Decode(std::wstring(text.begin(), text.end()), wideOut)) << length;
        EXPECT_EQ(wideOut, data) << length;
    }
}

TEST_P(Base64, AcceptsExactlyTheAlphabetForEveryByteAtPlacesAcrossTheVectorSteps) {
    // No padding here, so any alphabet character at any of these places still forms valid text.
    std::vector<uint8_t> data = RandomBytes(60, 5);  // 80 characters: five blocks of 16
    const std::string good = ReferenceEncode(data);
    // The places include both sides of each 16-character boundary as well as places inside blocks.
    const size_t places[] = {0, 1, 3, 7, 14, 15, 16, 17, 31, 40, 47, 48, 63, 64, 75};
    for (size_t place : places) {
        for (uint32_t c = 0; c < 256; ++c) {
            std::string text = good;
            text[place] = static_cast<char>(c);
            std::vector<uint8_t> out{1};
            bool ok = Base64Decode(std::string_view(text), out);
            int value = AlphabetValue(c);
            // Acceptance must match alphabet membership exactly; '=' is refused at all these
            // places because none is in the final quad.
            ASSERT_EQ(ok, value >= 0) << "place " << place << " byte " << c;
            if (!ok) {
                EXPECT_TRUE(out.empty());
                continue;
            }
            // The changed character changes exactly its six bits.
            std::string back = Base64Encode(out.data(), out.size());
            // Re-encoding restores the text exactly, because the 60 bytes leave no spare bits in
            // which a change could vanish.
            EXPECT_EQ(back, text) << "place " << place << " byte " << c;
        }
    }
}

// Every 16-bit unit is tried at six places; each accepted wide decode must equal the narrow decode
// of the same character.
TEST_P(Base64, WideAcceptsExactlyTheAlphabetForEveryUtf16Unit) {
    std::vector<uint8_t> data = RandomBytes(48, 6);  // 64 characters: four blocks of 16
    const std::string good = ReferenceEncode(data);
    const std::wstring wideGood(good.begin(), good.end());
    const size_t places[] = {0, 9, 15, 16, 30, 47};
    for (size_t place : places) {
        for (uint32_t unit = 0; unit < 0x10000; ++unit) {
            std::wstring text = wideGood;
            text[place] = static_cast<wchar_t>(unit);
            std::vector<uint8_t> out{1};
            bool ok = Base64Decode(std::wstring_view(text), out);
            int value = AlphabetValue(unit);
            ASSERT_EQ(ok, value >= 0) << "place " << place << " unit " << std::hex << unit;
            if (!ok) {
                ASSERT_TRUE(out.empty());
                continue;
            }
            std::string narrow = good;
            // Only alphabet units get here, all below 0x80, so narrowing keeps their value.
            narrow[place] = static_cast<char>(unit);
            std::vector<uint8_t> narrowOut;
            ASSERT_TRUE(Base64Decode(std::string_view(narrow), narrowOut));
            EXPECT_EQ(out, narrowOut) << "place " << place << " unit " << std::hex << unit;
        }
    }
}

TEST_P(Base64, WideRefusesUnitsOutsideLatin1AtEveryPositionOfLongTexts) {
    // Each of these has an alphabet character, or nothing at all, in its low byte.
    const uint16_t bad[] = {0x0141, 0xFF41, 0x8041, 0x8000, 0xFFFF, 0x0100, 0x7F7A,
                            0x2B2F, 0xFF2B, 0x8030, 0x4E5A, 0x0000, 0x00FF, 0x0080};
    // These lengths encode to 76, 128, 136 and 200 characters, so texts both with and without
    // padding are covered.
    for (size_t length : {57u, 96u, 100u, 149u}) {
        std::vector<uint8_t> data = RandomBytes(length, static_cast<uint32_t>(length));
        const std::string good = ReferenceEncode(data);
        const std::wstring wideGood(good.begin(), good.end());
        std::vector<uint8_t> out;
        // First confirms the unchanged text decodes, so each later refusal comes from the changed
        // unit.
        ASSERT_TRUE(Base64Decode(std::wstring_view(wideGood), out));
        ASSERT_EQ(out, data);
        for (size_t position = 0; position < wideGood.size(); ++position) {
            for (uint16_t unit : bad) {
                std::wstring text = wideGood;
                text[position] = static_cast<wchar_t>(unit);
                // Refilling out each time shows that every single refusal empties it.
                out.assign(3, 7);
                EXPECT_FALSE(Base64Decode(std::wstring_view(text), out))
                    << "length " << length << " position " << position << " unit " << std::hex
                    << unit;
                EXPECT_TRUE(out.empty());
            }
        }
    }
}

TEST_P(Base64, RefusesPaddingAndBadCharactersAnywhereInLongTexts) {
    // 60, 61 and 62 bytes end with no padding, two '=' and one '=', so the final quad takes each
    // form.
    for (size_t length : {60u, 61u, 62u, 120u, 131u}) {
        std::vector<uint8_t> data = RandomBytes(length, static_cast<uint32_t>(length) * 3);
        const std::string good = ReferenceEncode(data);
        const char bad[] = {'=', '*', '-', '_', '.', ':', '@', '[', '`', '{', '\x7F', '\x80', '\0'};
        // The final quad is skipped because '=' may be valid padding there.
        for (size_t position = 0; position + 4 < good.size(); ++position) {  // not the last quad
            for (char c : bad) {
                std::string text = good;
                text[position] = c;
                std::vector<uint8_t> out{9};
                EXPECT_FALSE(Base64Decode(std::string_view(text), out))
                    << "length " << length << " position " << position << " char "
                    << int(static_cast<unsigned char>(c));
                EXPECT_TRUE(out.empty());
            }
        }
    }
}

// Compares scalar and vector output with each other and with the reference, at lengths around 4096
// and just above 64 KiB, then decodes both encodings; the switch ends enabled.
TEST(Base64Paths, VectorAndScalarPathsAgreeOnLargeRandomBuffers) {
    if (!Base64SimdAvailable()) GTEST_SKIP() << "no SSSE3 on this CPU";
    for (size_t length : {4095u, 4096u, 4097u, 65536u + 5}) {
        std::vector<uint8_t> data = RandomBytes(length, static_cast<uint32_t>(length));
        SetBase64SimdEnabledForTesting(false);
        std::string scalar = Base64Encode(data.data(), data.size());
        std::wstring scalarWide = Base64EncodeWide(data.data(), data.size());
        SetBase64SimdEnabledForTesting(true);
        std::string simd = Base64Encode(data.data(), data.size());
        std::wstring simdWide = Base64EncodeWide(data.data(), data.size());
        EXPECT_EQ(simd, scalar);
        EXPECT_EQ(simdWide, scalarWide);
        EXPECT_EQ(simd, ReferenceEncode(data));
        std::vector<uint8_t> back;
        ASSERT_TRUE(Base64Decode(std::string_view(simd), back));
        EXPECT_EQ(back, data);
        ASSERT_TRUE(Base64Decode(std::wstring_view(simdWide), back));
        EXPECT_EQ(back, data);
    }
}
