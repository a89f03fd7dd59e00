/*
 * Tests drive the RNWinFS module's readFile, read and writeFile through a TestRuntime, as
 * JavaScript calls them, and compare each result as one "ok:" or "err:" string. Each fixture test
 * gets its own runtime and a fresh TempFolder. The last tests check the platform's
 * CryptographicBuffer base64 and require the module's direct base64 to give exactly what that
 * platform route gives, with its vector paths both off and on. The vector setting is process-wide,
 * and that test sets it back to enabled when it ends.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "common/Base64.h"
#include "common/Handles.h"
#include "platform/winrt/CryptographicBuffer.h"
#include "platform/winrt/Error.h"
#include "tests/storage/FsRuntime.h"
#include "testkit/FileBytes.h"
#include "tests/support/TempFolder.h"

using namespace HalvotraWindows;
using namespace HalvotraWindows::Testing;
using winrt::Windows::Security::Cryptography::CryptographicBuffer;

namespace {

// Encodes with the module's own Base64Encode, which gives the expected text for base64 reads and
// the contents for base64 writes.
std::string B64(std::string_view bytes) {
    return Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

class FsContentsTest : public testing::Test {
protected:
    PromiseResult Call(const std::string& method, json args) {
        return rt.CallPromise("RNWinFS", method, std::move(args));
    }
    // "ok:<value>" or "err:<message>", so table rows read as one expectation.
    std::string Outcome(const std::string& method, json args) {
        const auto r = Call(method, std::move(args));
        // A promise that neither resolved nor rejected becomes "unsettled", so the expectation
        // fails with that word instead of reading a value that is not there.
        if (!r.settled) return "unsettled";
        if (!r.resolved) return "err:" + r.message;
        // Non-string values are dumped as JSON, so writeFile's boolean result reads as "ok:true".
        return "ok:" + (r.value.is_string() ? r.value.get<std::string>() : r.value.dump());
    }

    TestRuntime rt{Testing::FsOnlyOptions()};
    TempFolder dir;
};

TEST_F(FsContentsTest, ReadFileRawAndBase64) {
    // The string holds a NUL, so its 19 bytes are given explicitly. It mixes CRLF, a byte order
    // mark, NUL and the ill-formed tail 0xFF 0xC3.
    const std::string bytes("line\r\n\xEF\xBB\xBFmid\0end\xFF\xC3", 19);
    WriteFileBytes(dir / L"f.bin", bytes);
    const std::string path = U8(dir / L"f.bin");
    EXPECT_EQ(Outcome("readFile", {path, "base64"}), "ok:" + B64(bytes));
    // In utf8 each of the two ill-formed tail bytes becomes U+FFFD (EF BF BD): 17 + 2 * 3 = 23
    // bytes. CRLF, the byte order mark and NUL pass through unchanged.
    const std::string raw("line\r\n\xEF\xBB\xBFmid\0end\xEF\xBF\xBD\xEF\xBF\xBD", 23);
    // Only the exact lowercase "base64" selects base64. Upper case, empty, null, an object or a
    // number all read as utf8, and so does leaving the encoding out.
    for (const json& encoding : {json("utf8"), json("BASE64"), json(""), json(nullptr),
                                 json::object({{"encoding", "base64"}}), json(1)}) {
        EXPECT_EQ(Outcome("readFile", {path, encoding}), "ok:" + raw) << encoding.dump();
    }
    EXPECT_EQ(Outcome("readFile", {path}), "ok:" + raw);

    WriteFileBytes(dir / L"empty", "");
    EXPECT_EQ(Outcome("readFile", {U8(dir / L"empty"), "base64"}), "ok:");
    EXPECT_EQ(Outcome("readFile", {U8(dir / L"empty"), "utf8"}), "ok:");
    // Valid multi-byte text passes unchanged.
    WriteFileBytes(dir / L"u.txt", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(Outcome("readFile", {U8(dir / L"u.txt"), "utf8"}),
              "ok:\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

TEST_F(FsContentsTest, ReadFileOpenFailuresAreEnoent) {
    WriteFileBytes(dir / L"held.txt", "x");
    // Share mode 0 makes every other open of the file fail while the handle lives.
    UniqueFileHandle held(CreateFileW((dir / L"held.txt").c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    // A missing file, a folder and a file held without sharing all reject with ENOENT, from
    // readFile and from read alike.
    for (const std::wstring& path : {dir / L"missing", dir.Path(), dir / L"held.txt"}) {
        EXPECT_EQ(Outcome("readFile", {U8(path), "utf8"}), "err:ENOENT") << U8(path);
        EXPECT_EQ(Outcome("read", {U8(path), 1, 0, "utf8"}), "err:ENOENT") << U8(path);
    }
    held.Reset();
    EXPECT_EQ(Outcome("readFile", {"", "utf8"}), "err:ENOENT");
}

TEST_F(FsContentsTest, ReadErrorsAreReportedNotTruncated) {
    // Reading /proc/self/mem at offset 0 fails with an I/O error.
    EXPECT_EQ(Outcome("readFile", {"Z:\\proc\\self\\mem", "utf8"}), "err:EREAD");
}

// Length and position are JSON so rows can pass any type. The expected value is a whole Outcome
// string.
struct ReadCase {
    json length;
    json position;
    const char* expected;
};

TEST_F(FsContentsTest, ReadPositionAndLengthTable) {
    WriteFileBytes(dir / L"abc", "abc");
    const std::string path = U8(dir / L"abc");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Rows run over the three bytes "abc". Fractions truncate toward zero: length 2.9 reads "ab",
    // and position 1.9 reads from 1. Positions past the end, negative or NaN give empty text.
    // Length -0.5 truncates to 0, while -1, -2, NaN and huge lengths are refused. Numeric strings
    // and true are taken as numbers (true is 1), and null, objects and arrays give empty text.
    const ReadCase cases[] = {
        {5, 0, "ok:abc"},
        {3, 0, "ok:abc"},
        {1, 1, "ok:b"},
        {5, 3, "ok:"},
        {5, 100, "ok:"},
        {5, -1, "ok:"},
        {0, 0, "ok:"},
        {0.5, 0, "ok:"},
        {2.9, 0, "ok:ab"},
        {2, 1.9, "ok:bc"},
        {-0.5, 0, "ok:"},
        {-1, 0, "err:EREAD"},
        {-2, 0, "err:EREAD"},
        {nan, 0, "err:EREAD"},
        {1e18, 0, "err:EREAD"},
        {9.3e18, 0, "err:EREAD"},
        {5, nan, "ok:"},
        {5, 1e19, "ok:"},
        {5, -1e19, "ok:"},
        {"2", "1", "ok:bc"},
        {" 2", 0, "ok:ab"},
        {true, true, "ok:b"},
        {nullptr, 0, "ok:"},
        {json::object(), 0, "ok:"},
        {json::array({5}), 0, "ok:"},
        {5, "x", "ok:abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Outcome("read", {path, c.length, c.position, "utf8"}), c.expected)
            << "length " << c.length.dump() << " position " << c.position.dump();
    }
    // Two bytes from position 1 are "bc". Position 5 lies past the end of the three-byte file,
    // which gives empty base64.
    EXPECT_EQ(Outcome("read", {path, 2, 1, "base64"}), "ok:" + B64("bc"));
    EXPECT_EQ(Outcome("read", {path, 2, 5, "base64"}), "ok:");
}

TEST_F(FsContentsTest, WriteFile) {
    // Neither "new" nor "deeper" exists yet, so the first successful write shows that writeFile
    // creates missing parent folders.
    const std::wstring target = dir / L"new\\deeper\\f.txt";
    EXPECT_EQ(Outcome("writeFile", {U8(target), "h\xC3\xA9llo", "utf8"}), "ok:true");
    EXPECT_EQ(ReadFileBytes(target), "h\xC3\xA9llo");
    EXPECT_EQ(Outcome("writeFile", {U8(target), "hi", ""}), "ok:true");
    EXPECT_EQ(ReadFileBytes(target), "hi");
    const std::string binary("\0\xFF\x10\r\n", 5);
    EXPECT_EQ(Outcome("writeFile", {U8(target), B64(binary), "base64"}), "ok:true");
    EXPECT_EQ(ReadFileBytes(target), binary);
    // Empty text truncates the file to zero bytes but keeps it, as the next check confirms.
    EXPECT_EQ(Outcome("writeFile", {U8(target), "", "utf8"}), "ok:true");
    EXPECT_EQ(ReadFileBytes(target), "");
    EXPECT_TRUE(GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES);
    // "BASE64" is not the base64 encoding: the text is written as it is.
    EXPECT_EQ(Outcome("writeFile", {U8(target), "QQ==", "BASE64"}), "ok:true");
    EXPECT_EQ(ReadFileBytes(target), "QQ==");
    // A contents argument of another type reads as text.
    EXPECT_EQ(Outcome("writeFile", {U8(target), 1.5, "utf8"}), "ok:true");
    EXPECT_EQ(ReadFileBytes(target), "1.5");
    // Ill-formed UTF-8 in the contents is written as received.
    EXPECT_EQ(Outcome("writeFile", {U8(target), "a\xFF", "utf8"}), "ok:true");
    EXPECT_EQ(ReadFileBytes(target), "a\xFF");
}

TEST_F(FsContentsTest, WriteFileRefusalsLeaveTheFileAlone) {
    const std::wstring target = dir / L"keep.txt";
    WriteFileBytes(target, "original");
    // Each text is refused as base64: missing padding, a space, a trailing newline, nonzero bits
    // before the padding ('R' leaves bits set), too much padding, foreign characters, padding in
    // the middle, non-ASCII, and the URL-safe alphabet. The file still reads "original"
    // afterwards, so the refusal leaves its contents untouched.
    for (const char* bad : {"QQ=", "Q Q==", "QQ==\n", "QR==", "Q===", "@@@@",
                            "QQ==QQ==", "\xC3\xA9\xC3\xA9", "Zm9v\xFF", "-_-_"}) {
        EXPECT_EQ(Outcome("writeFile", {U8(target), bad, "base64"}), "err:EWRITE") << bad;
    }
    EXPECT_EQ(ReadFileBytes(target), "original");
    // Where read reports ENOENT, writeFile reports EWRITE for a folder and for the empty path.
    EXPECT_EQ(Outcome("writeFile", {U8(dir.Path()), "x", "utf8"}), "err:EWRITE");
    EXPECT_EQ(Outcome("writeFile", {"", "x", "utf8"}), "err:EWRITE");
    // A file held open without sharing cannot be opened for writing.
    UniqueFileHandle held(
        CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    EXPECT_EQ(Outcome("writeFile", {U8(target), "x", "utf8"}), "err:EWRITE");
    held.Reset();
    EXPECT_EQ(ReadFileBytes(target), "original");
    // The empty text is valid base64 for no bytes.
    EXPECT_EQ(Outcome("writeFile", {U8(target), "", "base64"}), "ok:true");
    EXPECT_EQ(ReadFileBytes(target), "");
}

TEST_F(FsContentsTest, WriteFileReportsAFullDisk) {
    // /dev/full accepts the open and fails every write with "no space left".
    EXPECT_EQ(Outcome("writeFile", {"Z:\\dev\\full", "some bytes", "utf8"}), "err:EWRITE");
}

TEST_F(FsContentsTest, RoundTripsEveryByteValue) {
    // Multiplying by the odd number 7 makes every 256 consecutive values of i cover every byte
    // value. The total of 769 bytes is not a multiple of 3, so the encoding ends in padding. The
    // read at 500 gets only 269 bytes because only 769 - 500 remain.
    std::string bytes;
    for (int i = 0; i < 256 * 3 + 1; ++i) bytes.push_back(static_cast<char>(i * 7));
    const std::string path = U8(dir / L"all.bin");
    EXPECT_EQ(Outcome("writeFile", {path, B64(bytes), "base64"}), "ok:true");
    EXPECT_EQ(Outcome("readFile", {path, "base64"}), "ok:" + B64(bytes));
    EXPECT_EQ(Outcome("read", {path, 300, 500, "base64"}), "ok:" + B64(bytes.substr(500, 269)));
}

// Every method with arguments of every JSON type in every position settles, and nothing crashes.
TEST_F(FsContentsTest, ArgumentsOfEveryTypeSettle) {
    // The base arguments are a real file, a second path, 1 and "utf8". Each of the first four
    // positions is replaced in turn by each value, for all ten methods.
    WriteFileBytes(dir / L"f.txt", "abc");
    const json values[] = {nullptr,
                           true,
                           0,
                           -1.5,
                           1e300,
                           "",
                           "\xFF\xFE",
                           U8(dir / L"f.txt"),
                           json::object({{"a", 1}}),
                           json::array({1, "x"})};
    const char* methods[] = {"exists", "mkdir",   "unlink",   "copyFile", "moveFile",
                             "stat",   "readDir", "readFile", "read",     "writeFile"};
    // Values read as relative paths ("-1.5", "true", ...): they land in a folder of the test's own.
    TempFolder scratch;
    // Switches the working folder, so values taken as relative paths create entries inside
    // scratch.
    Testing::CurrentFolder here(scratch.Path());
    ASSERT_TRUE(here.Entered());
    for (const char* method : methods) {
        for (size_t position = 0; position < 4; ++position) {
            for (const json& value : values) {
                json args = json::array({U8(dir / L"f.txt"), U8(dir / L"g.txt"), 1, "utf8"});
                args[position] = value;
                const auto r = Call(method, args);
                EXPECT_TRUE(r.settled) << method << " " << position;
            }
            // An empty argument list must also settle. It runs once per position, so four times
            // per method.
            const auto missing = Call(method, json::array());
            EXPECT_TRUE(missing.settled) << method;
        }
    }
    // getConstants must still return an object when it is given junk arguments.
    EXPECT_TRUE(rt.CallSync("RNWinFS", "getConstants", {nullptr, 1}).is_object());
}

TEST(CryptographicBuffer, EncodesDecodesAndRefuses) {
    const uint8_t bytes[] = {0, 1, 2, 250, 255};
    // The five bytes encode to eight characters with one '='. Prefilling out with {9, 9} shows
    // that CopyToByteArray replaces the vector's contents instead of appending to them.
    const auto buffer = CryptographicBuffer::CreateFromByteArray(bytes, sizeof bytes);
    EXPECT_EQ(buffer.Length(), 5u);
    EXPECT_EQ(CryptographicBuffer::EncodeToBase64String(buffer), L"AAEC+v8=");
    std::vector<uint8_t> out{9, 9};
    CryptographicBuffer::CopyToByteArray(CryptographicBuffer::DecodeFromBase64String(L"AAEC+v8="),
                                         out);
    EXPECT_EQ(out, std::vector<uint8_t>(bytes, bytes + 5));
    CryptographicBuffer::CopyToByteArray(CryptographicBuffer::DecodeFromBase64String(L""), out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(CryptographicBuffer::EncodeToBase64String(
                  CryptographicBuffer::CreateFromByteArray(nullptr, 0)),
              L"");
    // Missing padding, a non-ASCII character, a leading space, a trailing CRLF and excess padding
    // each have to throw E_INVALIDARG.
    for (const wchar_t* bad : {L"AAE", L"AA\u0100=", L" AAA", L"AAEC+v8=\r\n", L"A==="}) {
        try {
            CryptographicBuffer::DecodeFromBase64String(bad);
            ADD_FAILURE() << "accepted";
        } catch (const winrt::hresult_error& e) {
            EXPECT_EQ(e.code(), E_INVALIDARG);
        }
    }
}

// readFile encodes a whole file piece by piece as it reads; files around the piece size (3 * 2^18
// bytes) come back as the base64 of exactly their bytes, and go back in through writeFile.
TEST_F(FsContentsTest, Base64OfFilesAroundThePieceSize) {
    // kPiece is 786432 bytes, a multiple of 3, so each full piece encodes without padding. The
    // sizes leave remainders 2, 0, 1, 2 and 1 after whole groups of three. The fixed seed keeps
    // every run's bytes the same.
    constexpr size_t kPiece = 3u << 18;
    std::mt19937 random(7);
    for (const size_t size : {kPiece - 1, kPiece, kPiece + 1, kPiece + 2, 2 * kPiece + 4}) {
        std::string bytes(size, '\0');
        for (auto& b : bytes) b = static_cast<char>(random());
        const std::wstring path = dir / (L"piece-" + std::to_wstring(size));
        WriteFileBytes(path, bytes);
        EXPECT_EQ(Outcome("readFile", {U8(path), "base64"}), "ok:" + B64(bytes)) << size;
        // Reversing gives different contents, so a writeFile that left the old bytes in place
        // would fail the check.
        std::reverse(bytes.begin(), bytes.end());
        EXPECT_EQ(Outcome("writeFile", {U8(path), B64(bytes), "base64"}), "ok:true") << size;
        EXPECT_TRUE(ReadFileBytes(path) == bytes) << size;
    }
}

// What the platform's route gives: a CryptographicBuffer and its UTF-16 text.
std::string PlatformEncode(const std::string& bytes) {
    const auto buffer = CryptographicBuffer::CreateFromByteArray(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return WideToUtf8(CryptographicBuffer::EncodeToBase64String(buffer));
}
// Gives nullopt where the platform throws. The text crosses to UTF-16 before decoding.
std::optional<std::string> PlatformDecode(const std::string& text) {
    try {
        std::vector<uint8_t> bytes;
        CryptographicBuffer::CopyToByteArray(
            CryptographicBuffer::DecodeFromBase64String(Utf8ToWide(text)), bytes);
        return std::string(bytes.begin(), bytes.end());
    } catch (const winrt::hresult_error&) {
        return std::nullopt;
    }
}
// Gives nullopt when Base64DecodeInPlace refuses the text, and the decoded bytes otherwise.
std::optional<std::string> DirectDecode(std::string text) {
    if (!Base64DecodeInPlace(text)) return std::nullopt;
    return text;
}

// The module's direct base64 gives what the platform's route gives, for valid and hostile text
// alike: non-ASCII characters that change the length between UTF-8 and UTF-16, ill-formed UTF-8,
// NUL, white space, padding in the wrong place, the URL-safe alphabet; on the vector paths and
// off them.
TEST(FileContentsBase64, DirectAndPlatformRoutesAgree) {
    std::mt19937 random(11);
    // The seeds are empty text, padding alone, valid groups, and "QR==" with nonzero trailing
    // bits.
    std::vector<std::string> texts = {"", "=", "==", "====", "QQ==", "QR==", "QUI=", "QUJD"};
    const std::string hostile[] = {std::string(1, '\0'),
                                   "\xC3\xA9",
                                   "\xE4\xB8\xAD",
                                   "\xF0\x9F\x98\x80",
                                   "\xC0\xAF",
                                   "\xED\xA0\x80",
                                   "\x80",
                                   "\xFF",
                                   "=",
                                   " ",
                                   "\n",
                                   "-",
                                   "_",
                                   "%",
                                   "\xC3"};
    // For each encoding of 0 to 79 random bytes, every hostile piece is added three ways:
    // replacing one character at a random spot, inserting at that spot, and appending. The
    // substr(at + 1) call is what drops the replaced character.
    for (size_t size = 0; size < 80; ++size) {
        std::string bytes(size, '\0');
        for (auto& b : bytes) b = static_cast<char>(random());
        const std::string text = B64(bytes);
        texts.push_back(text);
        if (text.empty()) continue;
        for (const auto& bad : hostile) {
            const size_t at = random() % text.size();
            texts.push_back(text.substr(0, at) + bad + text.substr(at + 1));  // replaces one
            texts.push_back(text.substr(0, at) + bad + text.substr(at));      // inserts one
            texts.push_back(text + bad);
        }
    }
    const bool simdModes[] = {false, true};
    for (const bool simd : simdModes) {
        // The vector pass is skipped where the processor lacks support, so only the scalar route
        // runs there.
        if (simd && !Base64SimdAvailable()) continue;
        SetBase64SimdEnabledForTesting(simd);
        size_t accepted = 0;
        for (const auto& text : texts) {
            const auto expected = PlatformDecode(text);
            EXPECT_EQ(DirectDecode(text), expected) << testing::PrintToString(text);
            accepted += expected.has_value();
        }
        // The 80 random encodings are all valid, and so are seeds such as "QUJD". The count can
        // stay at 80 or below only if valid texts were refused.
        EXPECT_GT(accepted, 80u);  // the valid texts are among them
        for (size_t size = 0; size < 80; ++size) {
            std::string bytes(size, '\0');
            for (auto& b : bytes) b = static_cast<char>(random());
            EXPECT_EQ(B64(bytes), PlatformEncode(bytes)) << size;
        }
        std::string every;
        for (int i = 0; i < 256; ++i) every.push_back(static_cast<char>(i));
        EXPECT_EQ(B64(every), PlatformEncode(every));
    }
    // Leaves the vector paths enabled after both passes, whichever pass ran last.
    SetBase64SimdEnabledForTesting(true);
}

}  // namespace
