/*
 * Pins down the path-text rules by tables and by a generated round trip. It covers the strict
 * file-scheme test, decoding file URLs into Windows paths and encoding paths back, and the two
 * lenient normalizers, which must agree on every row. It also covers splitting off the last
 * component and parent, reserved device names, and the extended-length form. Each parameterized
 * suite feeds one function a table of rows and streams the input on failure, so the failing row
 * can be found.
 */
#include <gtest/gtest.h>

#include <cwctype>
#include <random>
#include <string>

#include "common/PathText.h"
#include "modules/storage/files/PathRules.h"

using namespace HalvotraWindows;

namespace {

// One row shared by several tables: the text given and the exact result wanted. Wide literals have
// static storage, so the pointers stay valid for the whole run.
struct WideCase {
    const wchar_t* input;
    const wchar_t* expected;
};

TEST(PathRules, HasFileSchemeIsExactAndCaseSensitive) {
    EXPECT_TRUE(HasFileScheme(L"file://"));
    EXPECT_TRUE(HasFileScheme(L"file:///C:/x"));
    EXPECT_FALSE(HasFileScheme(L"file:/"));
    EXPECT_FALSE(HasFileScheme(L"FILE://x"));
    EXPECT_FALSE(HasFileScheme(L"File://x"));
    EXPECT_FALSE(HasFileScheme(L" file://x"));
    EXPECT_FALSE(HasFileScheme(L""));
}

class FileUriToPathCases : public testing::TestWithParam<WideCase> {};

TEST_P(FileUriToPathCases, Converts) {
    // Streaming the input names the row when the comparison fails.
    EXPECT_EQ(FileUriToPath(GetParam().input), GetParam().expected) << GetParam().input;
}

// Hex digits decode in either case, and consecutive escapes form one UTF-8 run. A '%' not followed
// by two hex digits stays literal: in "%%41" the first '%' is followed by '%' and '4', so it is
// kept and "%41" gives 'A'. An escaped slash stays '/' while plain slashes become backslashes. A
// host form loses its slashes, and text without the exact scheme comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, FileUriToPathCases,
    testing::Values(
        WideCase{L"file:///C:/Users/a/My%20File.txt", L"C:\\Users\\a\\My File.txt"},
        WideCase{L"file:///C:/Jos%C3%A9.txt", L"C:\\Jos\u00e9.txt"},
        WideCase{L"file:///C:/Jos%c3%a9.txt", L"C:\\Jos\u00e9.txt"},
        WideCase{L"file:///C:/%41.txt", L"C:\\A.txt"}, WideCase{L"file://C:/x", L"C:\\x"},
        WideCase{L"file://server/share/f.txt", L"server\\share\\f.txt"}, WideCase{L"file:///", L""},
        WideCase{L"file://", L""}, WideCase{L"C:/x/y", L"C:/x/y"},
        WideCase{L"FILE:///C:/x", L"FILE:///C:/x"}, WideCase{L"file:///C:/100%", L"C:\\100%"},
        WideCase{L"file:///C:/a%4", L"C:\\a%4"}, WideCase{L"file:///C:/a%zz", L"C:\\a%zz"},
        WideCase{L"file:///C:/a%2Fb", L"C:\\a/b"}, WideCase{L"file:///C:/a%5Cb", L"C:\\a\\b"},
        WideCase{L"file:///C:/%F0%9F%98%80", L"C:\\\U0001F600"},
        // A run that is not valid UTF-8 gives U+FFFD; the next escape run is separate.
        WideCase{L"file:///C:/%FFx%C3%A9", L"C:\\\uFFFDx\u00e9"},
        // An escape split by a plain character is two runs, each ill-formed.
        WideCase{L"file:///%C3x%A9", L"\uFFFDx\uFFFD"}, WideCase{L"file:///%%41", L"%A"}));

// The URL side is narrow because PathToFileUri returns a std::string.
struct ToUriCase {
    const wchar_t* path;
    const char* uri;
};

class PathToFileUriCases : public testing::TestWithParam<ToUriCase> {};

TEST_P(PathToFileUriCases, Converts) {
    EXPECT_EQ(PathToFileUri(GetParam().path), GetParam().uri) << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathToFileUriCases,
    testing::Values(ToUriCase{L"C:\\Users\\a\\My File.txt", "file:///C:/Users/a/My%20File.txt"},
                    ToUriCase{L"C:\\x\\\u00e9.txt", "file:///C:/x/%C3%A9.txt"},
                    ToUriCase{L"C:\\\U0001F600.png", "file:///C:/%F0%9F%98%80.png"},
                    ToUriCase{L"\\\\server\\share\\f", "file://///server/share/f"},
                    // '%' and '#' are escaped so that the URL leads back to the same name.
                    ToUriCase{L"C:\\50%#?.txt", "file:///C:/50%25%23?.txt"},
                    ToUriCase{L"C:\\a%20b #1.txt", "file:///C:/a%2520b%20%231.txt"},
                    ToUriCase{L"", "file:///"}, ToUriCase{L"a/b:c", "file:///a/b:c"},
                    ToUriCase{L"x\xD800y", "file:///x%EF%BF%BDy"},
                    ToUriCase{L"x\xDC00", "file:///x%EF%BF%BD"},
                    ToUriCase{L"\xD83D", "file:///%EF%BF%BD"},
                    ToUriCase{L"\t\x7F", "file:///\t\x7F"}));

TEST(PathRules, PathToFileUriKeepsEmbeddedNul) {
    const std::wstring path(L"a\0b", 3);
    EXPECT_EQ(PathToFileUri(path), std::string("file:///a\0b", 11));
}

// Paths drawn from an alphabet rich in the characters the rules treat specially, escapes among
// them; every one must survive the trip to a URL and back.
TEST(PathRules, FileUriRoundTripOverGeneratedPaths) {
    // The alphabet includes already-escaped text such as "%20" and "%C3%A9". This checks that the
    // encoder escapes '%', so these sequences come back literally and are not decoded.
    const std::wstring alphabet =
        L"aZ09.:_-\\ "
        L"%#?&=+;,~!'()[]{}\u00e9\u00fc\u0416\u4e2d\uFFFD\u00a0\u0080\uFEFF\t%20%41%C3%A9";
    // A fixed seed yields the same 5000 paths on every run, so a failure can be reproduced.
    std::mt19937 random(20240531);
    for (int n = 0; n < 5000; ++n) {
        std::wstring path;
        // Lengths run from 0 to 23, so the empty path is tried too.
        const int length = static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i) {
            // Two picks beyond the alphabet add characters that need a surrogate pair. A single
            // wchar_t taken from the alphabet string could only hold half of one.
            const unsigned pick = random() % (alphabet.size() + 2);
            if (pick < alphabet.size()) {
                path.push_back(alphabet[pick]);
            } else if (pick == alphabet.size()) {
                path += L"\U0001F600";  // a valid surrogate pair
            } else {
                path += L"\U00010348";
            }
        }
        const std::string uri = PathToFileUri(path);
        ASSERT_TRUE(uri.starts_with("file:///"));
        // Widening byte by byte is only correct because every byte is below 0x80, which the next
        // line asserts.
        std::wstring wideUri(uri.begin(), uri.end());  // the URL is pure ASCII
        for (unsigned char c : uri) ASSERT_LT(c, 0x80) << uri;
        ASSERT_EQ(FileUriToPath(wideUri), path) << uri;
        // The lenient twins lead the URL of an absolute path back to it too.
        const std::wstring absolute = L"C:\\" + path;
        const std::string absoluteUri = PathToFileUri(absolute);
        ASSERT_EQ(MediaUriToPath(std::wstring(absoluteUri.begin(), absoluteUri.end())), absolute)
            << absoluteUri;
        // NormalizeFsPath takes the UTF-8 URL directly; no widening is needed.
        ASSERT_EQ(NormalizeFsPath(absoluteUri), absolute) << absoluteUri;
    }
}

class NormalizeCases : public testing::TestWithParam<WideCase> {};

TEST_P(NormalizeCases, BothTwinsAgree) {
    const std::wstring input = GetParam().input;
    EXPECT_EQ(MediaUriToPath(input), GetParam().expected) << input;
    std::string utf8;
    // Narrowing each wchar_t to a char gives valid UTF-8 only because every row in the table is
    // ASCII.
    for (wchar_t c : input) utf8.push_back(static_cast<char>(c));  // the table is ASCII
    EXPECT_EQ(NormalizeFsPath(utf8), GetParam().expected) << input;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NormalizeCases,
    testing::Values(
        WideCase{L"file:///C:/a%20b/c.txt", L"C:\\a b\\c.txt"},
        // Every escape is decoded, as FileUriToPath decodes it.
        WideCase{L"file:///C:/Jos%C3%A9.txt", L"C:\\Jos\u00e9.txt"},
        WideCase{L"file:///C:/caf%c3%a9/%E4%B8%AD%20%F0%9F%98%80.txt",
                 L"C:\\caf\u00e9\\\u4e2d \U0001F600.txt"},
        WideCase{L"file:///C:/100%2520off%23%25.txt", L"C:\\100%20off#%.txt"},
        WideCase{L"file:///C:/100%", L"C:\\100%"}, WideCase{L"file:///C:/a%4", L"C:\\a%4"},
        WideCase{L"file:///C:/a%zz%", L"C:\\a%zz%"},
        WideCase{L"file:///C:/a%2Fb%5Cc", L"C:\\a\\b\\c"},
        WideCase{L"file:///C:/%FFx%C3", L"C:\\\uFFFDx\uFFFD"},
        WideCase{L"file://%2FC:/x", L"C:\\x"},
        // Without the scheme the text is a path, whatever '%' it holds.
        WideCase{L"C:/caf%C3%A9%20x", L"C:\\caf%C3%A9%20x"}, WideCase{L"/C:/x", L"C:\\x"},
        WideCase{L"file://C:/x", L"C:\\x"}, WideCase{L"/1:/x", L"\\1:\\x"},
        WideCase{L"a/b%20c", L"a\\b%20c"}, WideCase{L"file://server/share", L"server\\share"},
        WideCase{L"File:///C:/x", L"File:\\\\\\C:\\x"},
        WideCase{L"file:///C:/a%20%20b", L"C:\\a  b"}, WideCase{L"file:///C:/a%2020", L"C:\\a 20"},
        WideCase{L"file:///C:/a%%2020", L"C:\\a% 20"}, WideCase{L"", L""},
        WideCase{L"file://", L""}, WideCase{L"/C:", L"C:"}, WideCase{L"/C", L"\\C"},
        WideCase{L"C:\\x", L"C:\\x"}));

TEST(PathRules, MediaRuleCountsNonAsciiLettersAsDriveLetters) {
    // Only MediaUriToPath is checked for a non-ASCII letter in the drive position.
    EXPECT_EQ(MediaUriToPath(L"/\u00e9:/x"), L"\u00e9:\\x");
}

TEST(PathRules, NormalizeFsPathDecodesUtf8AndReplacesInvalidBytes) {
    // The raw bytes are taken as UTF-8: a valid sequence decodes, and a lone 0xFF byte becomes
    // U+FFFD.
    EXPECT_EQ(NormalizeFsPath("file:///C:/Jos\xC3\xA9/a%20b"), L"C:\\Jos\u00e9\\a b");
    EXPECT_EQ(NormalizeFsPath("C:/bad\xFF/x"), L"C:\\bad\uFFFD\\x");
}

struct PartsCase {
    const wchar_t* path;
    const wchar_t* last;
    const wchar_t* parent;
};

// Trailing separators are skipped before taking the last component, and '/' counts as a separator.
// A root has an empty last part and is its own parent. "C:b" has parent "C:", a share root such as
// "\\srv\share" acts as a root, and the parent of a file in a share keeps its trailing backslash.
TEST(PathText, LastComponentAndParent) {
    const PartsCase cases[] = {
        {L"C:\\a\\b.txt", L"b.txt", L"C:\\a"},
        {L"C:\\a\\b\\\\", L"b", L"C:\\a\\b"},
        {L"C:\\", L"", L"C:\\"},
        {L"C:b\\c", L"c", L"C:b"},
        {L"C:b", L"b", L"C:"},
        {L"\\\\srv\\share\\f", L"f", L"\\\\srv\\share\\"},
        {L"\\\\srv\\share", L"", L"\\\\srv\\share"},
        {L"bare.txt", L"bare.txt", L""},
        {L"a/b", L"b", L"a"},
        {L"", L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LastPathComponent(c.path), c.last) << c.path;
        EXPECT_EQ(ParentPath(c.path), c.parent) << c.path;
    }
}

TEST(PathText, ReservedDeviceNamesNameNoFile) {
    // Matching ignores case. A reserved stem stays reserved when followed by an extension, a
    // second extension, a space before the dot, or a colon suffix.
    for (const wchar_t* name : {L"CON", L"con", L"PRN", L"aux", L"NUL", L"nul.txt", L"Nul.tar.gz",
                                L"COM1", L"com9.log", L"LPT0", L"lpt3", L"COM\u00B9", L"CONIN$",
                                L"conout$", L"aux .txt", L"com1:", L"nul:stream"}) {
        EXPECT_TRUE(IsReservedDeviceName(name)) << name;
        // A reserved last component means the whole path names no file.
        EXPECT_FALSE(NamesAFile(std::wstring(L"C:\\d\\") + name)) << name;
    }
    // Longer stems, COM10, a bare "COM" or "LPT", a stem used as an extension, and the empty name
    // are not reserved.
    for (const wchar_t* name : {L"CONS", L"auxiliary", L"COM10", L"LPT", L"com", L"xnul", L"nul_",
                                L"a.nul", L"COM\u00B4", L""}) {
        EXPECT_FALSE(IsReservedDeviceName(name)) << name;
    }
    // Only the last component decides; the "\\?\" form names files whatever they are called.
    EXPECT_TRUE(NamesAFile(L"C:\\nul\\a.txt"));
    EXPECT_TRUE(NamesAFile(L"\\\\?\\C:\\d\\nul.txt"));
    // An embedded NUL makes any path, even the "\\?\" form, name no file. The lengths 13 and 9
    // count every character up to and including the NUL and what follows it.
    EXPECT_FALSE(NamesAFile(std::wstring(L"C:\\a.txt\0.png", 13)));
    EXPECT_FALSE(NamesAFile(std::wstring(L"\\\\?\\C:\\a\0", 9)));
}

TEST(PathText, ExtendedLengthPathKeepsNamesAsWritten) {
    // Adds the "\\?\" prefix after collapsing repeated separators, turning '/' into '\', resolving
    // "." and ".." (never above the root, so "C:\..\..\x" gives "C:\x"), and dropping a trailing
    // separator except at a root. Trailing dots and spaces are kept. UNC becomes "\\?\UNC\". A
    // path already in "\\?\" or "\\.\" form passes unresolved. Relative, drive-relative,
    // driveless-rooted and non-letter-drive paths give empty, as does a UNC with ".." where the
    // share belongs.
    const WideCase cases[] = {
        {L"C:\\dir\\dot.", L"\\\\?\\C:\\dir\\dot."},
        {L"C:\\dir. \\space ", L"\\\\?\\C:\\dir. \\space "},
        {L"c:/a//b\\\\nul.txt", L"\\\\?\\c:\\a\\b\\nul.txt"},
        {L"C:\\a\\.\\b\\..\\c\\", L"\\\\?\\C:\\a\\c"},
        {L"C:\\..\\..\\x", L"\\\\?\\C:\\x"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"C:\\a\\..", L"\\\\?\\C:\\"},
        {L"\\\\srv\\share\\d\\f. ", L"\\\\?\\UNC\\srv\\share\\d\\f. "},
        {L"//srv/share/../f", L"\\\\?\\UNC\\srv\\share\\f"},
        {L"\\\\?\\C:\\x\\..\\y.", L"\\\\?\\C:\\x\\..\\y."},
        {L"\\\\.\\COM1", L"\\\\.\\COM1"},
        // Not full: the caller resolves these first.
        {L"dot.", L""},
        {L"C:dot.", L""},
        {L"\\dir\\dot.", L""},
        {L"1:\\x", L""},
        {L"\\\\srv\\..\\f", L""},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtendedLengthPath(c.input), c.expected) << c.input;
}

}  // namespace
