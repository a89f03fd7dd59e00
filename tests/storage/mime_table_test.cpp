// The extension-to-MIME table through its behaviours: which part of a path names the extension
// (roots, folders, streams, dots) and which letters are folded; and a few rows, picked for the
// ways a type is easy to get wrong and written down from the table's definition, not copied from
// the code under test.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/Text.h"
#include "modules/storage/files/MimeTable.h"

using namespace HalvotraWindows;

namespace {

constexpr const char* kDefault = "application/octet-stream";

struct MimeCase {
    const wchar_t* path;
    const char* type;
};

void PrintTo(const MimeCase& c, std::ostream* out) {
    *out << '"' << WideToUtf8(c.path) << "\" -> " << c.type;
}

class MimeForPathCases : public testing::TestWithParam<MimeCase> {};

TEST_P(MimeForPathCases, FindsType) {
    EXPECT_EQ(MimeTypeForPath(GetParam().path), GetParam().type) << GetParam().type;
}

// Only the last extension of the file name counts; a name that starts with its only dot or ends
// in one has none.
INSTANTIATE_TEST_SUITE_P(
    Names, MimeForPathCases,
    testing::Values(MimeCase{L"C:\\pics\\photo.JPG", "image/jpeg"},
                    MimeCase{L"C:\\docs\\report.PDF", "application/pdf"},
                    MimeCase{L"C:\\a\\archive.tar.gz", "application/gzip"},
                    MimeCase{L"C:\\a\\README", kDefault}, MimeCase{L"C:\\a\\.png", kDefault},
                    MimeCase{L"C:\\a\\.gitignore", kDefault}, MimeCase{L"C:\\a\\name.", kDefault},
                    MimeCase{L"C:\\a\\name.png.", kDefault}, MimeCase{L"C:\\a\\..png", "image/png"},
                    MimeCase{L"C:\\a\\file.htm", kDefault}, MimeCase{L"C:\\a\\file.tif", kDefault},
                    MimeCase{L"song.mp3", "audio/mpeg"}, MimeCase{L"", kDefault},
                    MimeCase{L".", kDefault}, MimeCase{L"..", kDefault},
                    MimeCase{L"C:\\a\\..", kDefault}));

// Folders take no part, whichever separator ends them; a path ending in a separator names no file.
INSTANTIATE_TEST_SUITE_P(
    Folders, MimeForPathCases,
    testing::Values(MimeCase{L"C:\\a.b\\file", kDefault}, MimeCase{L"C:\\a\\dir.png\\", kDefault},
                    MimeCase{L"C:/a/b.Docx",
                             "application/vnd.openxmlformats-officedocument.wordprocessingml."
                             "document"},
                    MimeCase{L"C:\\a.pdf/b", kDefault}, MimeCase{L"a.pdf\\b/c.gif", "image/gif"},
                    MimeCase{L"/pics/shot.webp", "image/webp"}));

// The root is never a file name: a drive with its colon, or a network path's server and share.
INSTANTIATE_TEST_SUITE_P(Roots, MimeForPathCases,
                         testing::Values(MimeCase{L"C:video.mp4", "video/mp4"},  // drive-relative
                                         MimeCase{L"C:.png", kDefault}, MimeCase{L"C:", kDefault},
                                         MimeCase{L"C:\\", kDefault},
                                         MimeCase{L"C:\\\\\\x.gif", "image/gif"},
                                         MimeCase{L"\\\\server.png\\share.wav", kDefault},
                                         MimeCase{L"\\\\server\\share.wav\\", kDefault},
                                         MimeCase{L"\\\\server\\share\\clip.wav", "audio/wav"},
                                         MimeCase{L"//server/share/clip.OGG", "audio/ogg"}));

// What follows the first colon of the file name is an alternate data stream's name.
INSTANTIATE_TEST_SUITE_P(Streams, MimeForPathCases,
                         testing::Values(MimeCase{L"C:\\a\\notes.txt:stream", "text/plain"},
                                         MimeCase{L"C:\\a\\notes.txt:stream.png", "text/plain"},
                                         MimeCase{L"C:\\a\\notes.txt::$DATA", "text/plain"},
                                         MimeCase{L"C:\\a\\notes:stream.txt", kDefault},
                                         MimeCase{L"C:\\a\\.txt:stream", kDefault},
                                         MimeCase{L"C:\\a\\clip.mov:x:y.pdf", "video/quicktime"}));

struct ExtensionCase {
    const wchar_t* extension;
    const char* type;
};

// Rows picked for the ways a type is easy to get wrong: the long Office Open XML names, a
// structured suffix, "x-" names, two extensions of one type, an audio type named after its
// container, and the first and last of the document, image, video and audio groups.
const ExtensionCase kPickedRows[] = {
    {L"pdf", "application/pdf"},
    {L"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {L"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {L"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {L"xls", "application/vnd.ms-excel"},
    {L"tar", "application/x-tar"},
    {L"png", "image/png"},
    {L"jpg", "image/jpeg"},
    {L"jpeg", "image/jpeg"},
    {L"svg", "image/svg+xml"},
    {L"mp4", "video/mp4"},
    {L"m4v", "video/x-m4v"},
    {L"webm", "video/webm"},
    {L"mp3", "audio/mpeg"},
    {L"m4a", "audio/mp4"},
    {L"ogg", "audio/ogg"},
};

// The extensions the table knows: each has a type of its own.
const wchar_t* const kKnownExtensions[] = {
    L"pdf", L"doc",  L"docx", L"xls", L"xlsx", L"ppt", L"pptx", L"txt", L"rtf",
    L"csv", L"json", L"xml",  L"zip", L"gz",   L"tar", L"png",  L"jpg", L"jpeg",
    L"gif", L"webp", L"heic", L"bmp", L"tiff", L"svg", L"mp4",  L"mov", L"m4v",
    L"avi", L"mkv",  L"webm", L"mp3", L"m4a",  L"aac", L"wav",  L"ogg"};

std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return text;
}

// Every other letter upper-case, starting with the second.
std::wstring Mixed(std::wstring text) {
    for (size_t i = 1; i < text.size(); i += 2) {
        if (text[i] >= L'a' && text[i] <= L'z') text[i] = static_cast<wchar_t>(text[i] - 32);
    }
    return text;
}

TEST(MimeTable, PickedRowsInAnyLetterCase) {
    for (const auto& row : kPickedRows) {
        for (const std::wstring& spelling :
             {std::wstring(row.extension), Upper(row.extension), Mixed(row.extension)}) {
            EXPECT_EQ(MimeTypeForExtension(spelling), row.type);
            EXPECT_EQ(MimeTypeForPath(L"C:\\f." + spelling), row.type);
        }
    }
}

TEST(MimeTable, EveryKnownExtensionHasATypeOfItsOwn) {
    for (const wchar_t* extension : kKnownExtensions) {
        const std::string type = MimeTypeForExtension(extension);
        EXPECT_NE(type, kDefault) << type;
        EXPECT_EQ(MimeTypeForExtension(Upper(extension)), type);
        EXPECT_NE(type.find('/'), std::string::npos) << type;
    }
}

// Only A to Z are folded: letters elsewhere that full case mapping would turn into an ASCII
// extension (the Kelvin sign into 'k', dotted capital I into 'i') or whose own lower case is not
// ASCII leave the extension unknown.
TEST(MimeTable, OnlyAsciiLettersAreFolded) {
    for (const wchar_t* extension :
         {L"M\u212AV", L"T\u0130FF", L"\uFF30\uFF24\uFF26", L"\u00c9PG", L"J\u0420G"}) {
        EXPECT_EQ(MimeTypeForExtension(extension), kDefault);
        EXPECT_EQ(MimeTypeForPath(std::wstring(L"C:\\a\\b.") + extension), kDefault);
    }
}

TEST(MimeTable, ExtensionsTheTableLacksGiveTheDefault) {
    for (const wchar_t* ext : {L"", L".", L".pdf", L"pdf ", L" pdf", L"pdf.", L"tif", L"htm",
                               L"html", L"jfif", L"mpeg", L"flac", L"7z", L"jp", L"pn"}) {
        EXPECT_EQ(MimeTypeForExtension(ext), kDefault);
    }
    EXPECT_EQ(MimeTypeForExtension(std::wstring(L"pdf\0", 4)), kDefault);
    EXPECT_EQ(MimeTypeForExtension(std::wstring(L"p\0df", 4)), kDefault);
}

TEST(MimeTable, FirstLookupsFromManyThreadsAgree) {
    std::vector<std::thread> threads;
    std::vector<std::string> results(8);
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] { results[i] = MimeTypeForExtension(L"WEBM"); });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, "video/webm");
}

}  // namespace
