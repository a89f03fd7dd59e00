// The file URLs the program hands out lead back to their files through every module that takes
// one, for names with accents, CJK, emoji, '%', '#', a literal "%20" and spaces, while the
// temporary and profile folders themselves hold such names (an account named "José"). Every
// module is called as JavaScript calls it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "common/AppFolders.h"
#include "common/Base64.h"
#include "common/FileSystem.h"
#include "common/Handles.h"
#include "common/Text.h"
#include "common/MainWindow.h"
#include "modules/storage/files/PathRules.h"
#include "tests/picker/FakeFileDialogs.h"
#include "testkit/FileBytes.h"
#include "tests/support/FolderNames.h"
#include "tests/support/SystemText.h"
#include "testkit/TestRuntime.h"
#include "tests/transfers/TestServer.h"

namespace HalvotraWindows::Testing {
namespace {

// The test program's folders: the temporary folder (TMP) and the local application data folder
// of a profile, both under non-ASCII names, and the folder the files to reach are in.
class AwkwardFolders : public testing::Environment {
public:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, temp);
        m_base = std::wstring(temp) + L"halvotra-urls-" + std::to_wstring(GetCurrentProcessId()) +
                 L"-" + std::to_wstring(GetTickCount64());
        m_temp = m_base + L"\\Temp Jos\u00e9 \u4e34\u65f6 #1";
        m_profile = m_base + L"\\users\\Zo\u00eb \u5c71\u7530\\AppData\\Local";
        m_files = m_base + L"\\files caf\u00e9 \U0001F600 100%20 #";
        for (const std::wstring& folder : {m_temp, m_profile, m_files}) CreateFolderChain(folder);
        SetEnvironmentVariableW(L"TMP", m_temp.c_str());
        SetEnvironmentVariableW(L"TEMP", m_temp.c_str());
        SetLocalAppDataForTesting(m_profile);
    }
    void TearDown() override {
        SetLocalAppDataForTesting(L"");
        RemovePath(m_base);
    }

    std::wstring m_base, m_temp, m_profile, m_files;
};

AwkwardFolders* const g_folders =
    static_cast<AwkwardFolders*>(testing::AddGlobalTestEnvironment(new AwkwardFolders));

// A name's stem and its escaped form, worked out by Python's urllib.parse.quote (with the
// characters PathToFileUri leaves alone as safe: "/:;,&=+$@!~'()[]").
struct Name {
    const wchar_t* stem;
    const char* escaped;
};
constexpr Name kNames[] = {
    {L"caf\u00e9", "caf%C3%A9"},
    {L"\u4e2d\u6587 \u540d", "%E4%B8%AD%E6%96%87%20%E5%90%8D"},
    {L"\U0001F600 smile", "%F0%9F%98%80%20smile"},
    {L"100%20off", "100%2520off"},
    {L"hash#1", "hash%231"},
    {L"50% off", "50%25%20off"},
    {L"%C3%A9", "%25C3%25A9"},
    {L"a  b", "a%20%20b"},
    {L"e\u0301t\u00e9", "e%CC%81t%C3%A9"},
    {L"Zo\u00eb (1) [x];,&=+$@!~'", "Zo%C3%AB%20(1)%20[x];,&=+$@!~'"},
};

std::wstring InFiles(const std::wstring& name) {
    return g_folders->m_files + L"\\" + name;
}

std::string Hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 15]);
    }
    return hex;
}

void Put16(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void Put32(std::string& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// A 24-bit uncompressed BMP of a plain colour.
std::string Bmp(uint32_t width, uint32_t height) {
    const uint32_t row = (width * 3 + 3) / 4 * 4;
    std::string bmp = "BM";
    Put32(bmp, 54 + row * height);
    Put32(bmp, 0);
    Put32(bmp, 54);
    Put32(bmp, 40);
    Put32(bmp, width);
    Put32(bmp, height);
    Put16(bmp, 1);
    Put16(bmp, 24);
    for (int i = 0; i < 6; ++i) Put32(bmp, 0);
    for (uint32_t y = 0; y < height; ++y) {
        std::string line(row, '\0');
        for (uint32_t x = 0; x < width; ++x) line.replace(x * 3, 3, "\x20\x80\xE0");
        bmp += line;
    }
    return bmp;
}

// Width and height from a JPEG's frame header; {0, 0} when there is none.
std::pair<uint32_t, uint32_t> JpegSize(const std::string& jpeg) {
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        const auto b = [&](size_t at) { return static_cast<unsigned char>(jpeg[at]); };
        if (b(i) == 0xFF && b(i + 1) >= 0xC0 && b(i + 1) <= 0xC2) {
            return {b(i + 7) * 256u + b(i + 8), b(i + 5) * 256u + b(i + 6)};
        }
    }
    return {0, 0};
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class FileUrls : public testing::Test {
protected:
    PromiseResult Fs(const std::string& method, json args) {
        return rt.CallPromise("RNWinFS", method, std::move(args), 60s);
    }

    // What the file-system module says of the file behind a URL, checked against its bytes.
    void ExpectReachable(const std::string& url, const std::wstring& path,
                         const std::string& bytes) {
        SCOPED_TRACE(url);
        const PromiseResult exists = Fs("exists", {url});
        EXPECT_TRUE(exists.resolved && exists.value == true);
        const PromiseResult stat = Fs("stat", {url});
        ASSERT_TRUE(stat.resolved) << stat.message;
        EXPECT_EQ(stat.value["path"], WideToUtf8(path));
        EXPECT_EQ(stat.value["size"], static_cast<double>(bytes.size()));
        const PromiseResult read = Fs("readFile", {url, "base64"});
        ASSERT_TRUE(read.resolved) << read.message;
        EXPECT_TRUE(read.value ==
                    Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }

    // unlink removes the file itself, and exists then says so.
    void ExpectRemoved(const std::string& url, const std::wstring& path) {
        SCOPED_TRACE(url);
        const PromiseResult unlink = Fs("unlink", {url});
        EXPECT_TRUE(unlink.resolved && unlink.value == true);
        EXPECT_FALSE(Exists(path));
        EXPECT_EQ(Fs("exists", {url}).value, false);
    }

    static std::wstring ThumbnailFolder() { return g_folders->m_temp + L"\\HalvotraWindows"; }

    struct Thumbnail {
        std::string url;
        std::wstring path;  // the file that appeared in the temporary folder
        std::string bytes;
    };
    Thumbnail Compress(const std::string& url) {
        const std::set<std::wstring> before = FileNames(ThumbnailFolder());
        const PromiseResult r =
            rt.CallPromise("RNWinImageThumb", "compress", {url, 1000, 1000, 0.8}, 60s);
        EXPECT_TRUE(r.resolved) << "compress " << url << ": " << r.message;
        std::set<std::wstring> made = FileNames(ThumbnailFolder());
        for (const std::wstring& old : before) made.erase(old);
        EXPECT_EQ(made.size(), 1u);
        if (!r.resolved || made.size() != 1) return {};
        const std::wstring path = ThumbnailFolder() + L"\\" + *made.begin();
        return {r.value.get<std::string>(), path, ReadFileBytes(path)};
    }

    TestRuntime rt;
};

TEST_F(FileUrls, TheFileSystemAndUploadsReachTheFileOfEveryUrl) {
    HALVOTRA_REQUIRE_TEST_SERVER();
    for (size_t i = 0; i < std::size(kNames); ++i) {
        const Name& name = kNames[i];
        const std::wstring path = InFiles(std::wstring(name.stem) + L".txt");
        const std::string bytes = "contents of " + WideToUtf8(name.stem) + " #" + std::to_string(i);
        ASSERT_TRUE(WriteFileBytes(path, bytes));
        const std::string url = PathToFileUri(path);
        SCOPED_TRACE(url);
        EXPECT_EQ(url,
                  PathToFileUri(g_folders->m_files) + "/" + std::string(name.escaped) + ".txt");

        ExpectReachable(url, path, bytes);
        const PromiseResult upload = Fs(
            "uploadFile",
            {{{"toUrl", TestServer::Get().Url("/echo")}, {"filePath", url}, {"method", "POST"}}});
        ASSERT_TRUE(upload.resolved) << upload.message;
        EXPECT_EQ(upload.value["statusCode"], 200);
        const json echoed = json::parse(upload.value["body"].get<std::string>());
        EXPECT_EQ(echoed["bodyHex"], Hex(bytes));
        ExpectRemoved(url, path);
    }
}

TEST_F(FileUrls, MediaMethodsReachTheFileOfEveryUrlAndTheirUrlsLeadBack) {
    const char* fixtures = std::getenv("HALVOTRA_IMAGE_FIXTURES");
    ASSERT_NE(fixtures, nullptr) << "HALVOTRA_IMAGE_FIXTURES is not set";
    const std::string video = ReadFileBytes(Utf8ToWide(fixtures) + L"\\colours.avi");
    ASSERT_FALSE(video.empty());
    const std::wstring notFound[] = {
        Win32MessageText(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)),
        Win32MessageText(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)),
    };
    for (size_t i = 0; i < std::size(kNames); ++i) {
        const std::wstring stem = kNames[i].stem;
        SCOPED_TRACE(WideToUtf8(stem));
        const uint32_t width = 8 + static_cast<uint32_t>(i);
        const std::wstring image = InFiles(stem + L".bmp");
        const std::wstring clip = InFiles(stem + L".avi");
        const std::wstring sound = InFiles(stem + L".m4a");
        ASSERT_TRUE(WriteFileBytes(image, Bmp(width, 5)));
        ASSERT_TRUE(WriteFileBytes(clip, video));

        // compress reads the image (its own size comes back) and hands out a URL of the
        // thumbnail in the temporary folder, which compress itself takes again.
        const Thumbnail thumbnail = Compress(PathToFileUri(image));
        ASSERT_FALSE(thumbnail.path.empty());
        EXPECT_EQ(JpegSize(thumbnail.bytes), std::make_pair(width, 5u));
        ExpectReachable(thumbnail.url, thumbnail.path, thumbnail.bytes);
        const Thumbnail again = Compress(thumbnail.url);
        ASSERT_FALSE(again.path.empty());
        EXPECT_EQ(JpegSize(again.bytes), std::make_pair(width, 5u));
        ExpectRemoved(again.url, again.path);
        ExpectRemoved(thumbnail.url, thumbnail.path);

        // createVideoThumbnail reads the clip and hands out a URL of its frame.
        const PromiseResult frame = rt.CallPromise("RNWinImageThumb", "createVideoThumbnail",
                                                   {PathToFileUri(clip), 1500}, 60s);
        ASSERT_TRUE(frame.resolved) << frame.message;
        const std::string frameUrl = frame.value["path"].get<std::string>();
        const PromiseResult frameBytes = Fs("readFile", {frameUrl, "base64"});
        ASSERT_TRUE(frameBytes.resolved) << frameUrl << ": " << frameBytes.message;
        std::string frameJpeg = frameBytes.value.get<std::string>();
        ASSERT_TRUE(Base64DecodeInPlace(frameJpeg));
        EXPECT_EQ(JpegSize(frameJpeg), std::make_pair(320u, 180u));
        EXPECT_EQ(Fs("unlink", {frameUrl}).value, true);
        EXPECT_EQ(Fs("exists", {frameUrl}).value, false);

        // startPlayback finds what the URL names: while nothing is there it is not found, and once
        // a folder of that name is there it is refused as no file, before any player is made (a
        // player that ran may hold its file past the test, and Wine without a sound device crashes
        // at exit after one).
        const std::string soundUrl = PathToFileUri(sound);
        const PromiseResult missing =
            rt.CallPromise("RNWinAudio", "startPlayback", {soundUrl}, 60s);
        EXPECT_TRUE(!missing.resolved && (missing.message == WideToUtf8(notFound[0]) ||
                                          missing.message == WideToUtf8(notFound[1])))
            << missing.message;
        ASSERT_TRUE(CreateDirectoryW(sound.c_str(), nullptr));
        const PromiseResult folder = rt.CallPromise("RNWinAudio", "startPlayback", {soundUrl}, 60s);
        EXPECT_FALSE(folder.resolved);
        EXPECT_EQ(folder.message, WideToUtf8(Win32MessageText(E_INVALIDARG)));
        ExpectRemoved(soundUrl, sound);

        for (const std::wstring& path : {image, clip}) ExpectRemoved(PathToFileUri(path), path);
    }
}

// The picker copies into the profile's folder and compress writes into the temporary folder, both
// under non-ASCII names: the URLs they hand out lead back to those copies.
TEST_F(FileUrls, PickedFilesLeadBackToTheirCopies) {
    const HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                       nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    MainWindowHandle = owner;
    const auto open = std::make_shared<DialogScript>();
    const ScopedDialogClass<FakeOpenDialog> openClass(CLSID_FileOpenDialog, open);
    const std::wstring names[] = {L"caf\u00e9 #1 100%20.txt", L"\U0001F600 \u5199\u771f.bmp"};
    const std::string bytes[] = {"picked text", Bmp(13, 7)};
    for (size_t i = 0; i < 2; ++i) ASSERT_TRUE(WriteFileBytes(InFiles(names[i]), bytes[i]));
    open->items = {{InFiles(names[0])}, {InFiles(names[1])}};

    const PromiseResult picked = rt.CallPromise("RNWinDocumentPicker", "pick",
                                                json::array({{{"allowMultiSelection", true}}}));
    MainWindowHandle = nullptr;
    DestroyWindow(owner);

    ASSERT_TRUE(picked.resolved) << picked.message;
    ASSERT_EQ(picked.value.size(), 2u);
    const std::wstring copies = g_folders->m_profile + L"\\HalvotraWindows\\cache\\picked-files";
    const std::set<std::wstring> made = FileNames(copies);
    ASSERT_EQ(made.size(), 2u);
    std::wstring copy[2];
    for (const std::wstring& name : made) {
        for (size_t i = 0; i < 2; ++i) {
            if (name.ends_with(L"-" + names[i])) copy[i] = copies + L"\\" + name;
        }
    }
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_FALSE(copy[i].empty()) << WideToUtf8(names[i]);
        ExpectReachable(picked.value[i]["uri"].get<std::string>(), copy[i], bytes[i]);
    }
    const Thumbnail thumbnail = Compress(picked.value[1]["uri"].get<std::string>());
    ASSERT_FALSE(thumbnail.path.empty());
    EXPECT_EQ(JpegSize(thumbnail.bytes), std::make_pair(13u, 7u));
    ExpectRemoved(thumbnail.url, thumbnail.path);
    for (size_t i = 0; i < 2; ++i)
        ExpectRemoved(picked.value[i]["uri"].get<std::string>(), copy[i]);
}

}  // namespace
}  // namespace HalvotraWindows::Testing
