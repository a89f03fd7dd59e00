#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "modules/storage/files/MimeTable.h"

using namespace HalvotraWindows;

namespace {

constexpr const char* kDefault = "application/octet-stream";

struct MimeCase {
    const wchar_t* path;
    const char* type;
};

class MimeForPathCases : public testing::TestWithParam<MimeCase> {};

TEST_P(MimeForPathCases, FindsType) {
    EXPECT_EQ(MimeTypeForPath(GetParam().path), GetParam().type) << GetParam().type;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MimeForPathCases,
    testing::Values(MimeCase{L"C:\\pics\\photo.JPG", "image/jpeg"},
                    MimeCase{L"C:\\docs\\report.PDF", "application/pdf"},
                    MimeCase{L"C:\\a\\archive.tar.gz", "application/gzip"},
                    MimeCase{L"C:\\a\\README", kDefault}, MimeCase{L"C:\\a\\.png", kDefault},
                    MimeCase{L"C:\\a\\.gitignore", kDefault}, MimeCase{L"C:\\a\\name.", kDefault},
                    MimeCase{L"C:\\a\\notes.txt:stream", "text/plain"},
                    MimeCase{L"C:\\a\\notes.txt:stream.png", "text/plain"},
                    MimeCase{L"C:\\a.b\\file", kDefault}, MimeCase{L"C:\\a\\file.htm", kDefault},
                    MimeCase{L"C:\\a\\file.tif", kDefault}, MimeCase{L"C:\\a\\b.jpg", "image/jpeg"},
                    MimeCase{L"C:\\a\\b.jpeg", "image/jpeg"},
                    MimeCase{L"C:/a/b.Docx",
                             "application/vnd.openxmlformats-officedocument.wordprocessingml."
                             "document"},
                    MimeCase{L"C:\\a\\dir.png\\", kDefault}, MimeCase{L"", kDefault},
                    MimeCase{L".", kDefault}, MimeCase{L"..", kDefault},
                    MimeCase{L"C:\\a\\..", kDefault},
                    MimeCase{L"C:video.mp4", "video/mp4"},  // drive-relative path
                    MimeCase{L"C:", kDefault},
                    MimeCase{L"\\\\server.png\\share.wav", kDefault},  // only server and share
                    MimeCase{L"\\\\server\\share\\clip.wav", "audio/wav"},
                    MimeCase{L"song.mp3", "audio/mpeg"}, MimeCase{L"C:\\a\\b.\u00c9PG", kDefault}));

struct ExtensionCase {
    const wchar_t* extension;
    const char* type;
};

// Every row of the table, in the table's own order.
const ExtensionCase kRows[] = {
    {L"pdf", "application/pdf"},
    {L"doc", "application/msword"},
    {L"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {L"xls", "application/vnd.ms-excel"},
    {L"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {L"ppt", "application/vnd.ms-powerpoint"},
    {L"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {L"txt", "text/plain"},
    {L"rtf", "application/rtf"},
    {L"csv", "text/csv"},
    {L"json", "application/json"},
    {L"xml", "application/xml"},
    {L"zip", "application/zip"},
    {L"gz", "application/gzip"},
    {L"tar", "application/x-tar"},
    {L"png", "image/png"},
    {L"jpg", "image/jpeg"},
    {L"jpeg", "image/jpeg"},
    {L"gif", "image/gif"},
    {L"webp", "image/webp"},
    {L"heic", "image/heic"},
    {L"bmp", "image/bmp"},
    {L"tiff", "image/tiff"},
    {L"svg", "image/svg+xml"},
    {L"mp4", "video/mp4"},
    {L"mov", "video/quicktime"},
    {L"m4v", "video/x-m4v"},
    {L"avi", "video/x-msvideo"},
    {L"mkv", "video/x-matroska"},
    {L"webm", "video/webm"},
    {L"mp3", "audio/mpeg"},
    {L"m4a", "audio/mp4"},
    {L"aac", "audio/aac"},
    {L"wav", "audio/wav"},
    {L"ogg", "audio/ogg"},
};

TEST(MimeTable, EveryRowInAnyAsciiCase) {
    for (const auto& row : kRows) {
        std::wstring upper = row.extension;
        for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
        EXPECT_EQ(MimeTypeForExtension(row.extension), row.type);
        EXPECT_EQ(MimeTypeForExtension(upper), row.type);
        EXPECT_EQ(MimeTypeForPath(L"C:\\f." + upper), row.type);
    }
}

TEST(MimeTable, UnknownExtensionsGiveTheDefault) {
    for (const wchar_t* ext : {L"", L".", L".pdf", L"pdf ", L"tif", L"htm", L"p\u0000df"}) {
        EXPECT_EQ(MimeTypeForExtension(ext), kDefault);
    }
    EXPECT_EQ(MimeTypeForExtension(std::wstring(L"pdf\0", 4)), kDefault);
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
