#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/AppFolders.h"
#include "common/Base64.h"
#include "common/FileSystem.h"
#include "common/Handles.h"
#include "modules/storage/files/FsReplies.h"
#include "tests/storage/FsRuntime.h"
#include "tests/storage/TrimmedNames.h"
#include "testkit/FileBytes.h"
#include "tests/support/TempFolder.h"

using namespace HalvotraWindows;
using namespace HalvotraWindows::Testing;
using namespace std::chrono_literals;

namespace {

// What the system's message table says for a code, trailing white space removed.
std::string SystemText(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer ? buffer : L"", length);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && wcschr(L" \t\r\n", text.back())) text.pop_back();
    return WideToUtf8(text);
}

bool IsFolder(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}
bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class FsTest : public testing::Test {
protected:
    PromiseResult Call(const std::string& method, json args) {
        return rt.CallPromise("RNWinFS", method, std::move(args));
    }
    json Resolved(const std::string& method, json args) {
        const auto result = Call(method, args);
        EXPECT_TRUE(result.settled && result.resolved)
            << method << " " << args.dump() << " rejected: " << result.message;
        return result.value;
    }
    std::string Rejection(const std::string& method, json args) {
        const auto result = Call(method, args);
        EXPECT_TRUE(result.settled) << method;
        EXPECT_FALSE(result.resolved) << method << " " << args.dump();
        EXPECT_EQ(result.code, "EUNSPECIFIED");
        return result.message;
    }

    TestRuntime rt{Testing::FsOnlyOptions()};
    TempFolder dir;
};

TEST_F(FsTest, GetConstantsNamesTheFoldersAndCreatesThem) {
    const json first = rt.CallSync("RNWinFS", "getConstants");
    const json second = rt.CallSync("RNWinFS", "getConstants");
    EXPECT_EQ(first, second);
    const std::wstring root = AppDataFolder().value();
    EXPECT_EQ(first["DocumentDirectoryPath"], U8(root + L"\\Documents"));
    EXPECT_EQ(first["DownloadDirectoryPath"], U8(root + L"\\Downloads"));
    EXPECT_EQ(first["CachesDirectoryPath"], U8(AppTempFolder()));
    EXPECT_EQ(first["TemporaryDirectoryPath"], first["CachesDirectoryPath"]);
    EXPECT_TRUE(IsFolder(root + L"\\Documents"));
    EXPECT_TRUE(IsFolder(root + L"\\Downloads"));
    EXPECT_TRUE(IsFolder(AppTempFolder()));
    EXPECT_EQ(first.size(), 4u);
}

TEST_F(FsTest, Exists) {
    WriteFileBytes(dir / L"f.txt", "x");
    WriteFileBytes(dir / L"a b.txt", "x");
    const std::string base = U8(dir.Path());
    struct Case {
        std::string path;
        bool expected;
    } cases[] = {
        {base, true},
        {base + "\\f.txt", true},
        {base + "/f.txt", true},
        {"file:///" + base + "/a%20b.txt", true},
        {base + "\\missing", false},
        {base + "\\missing\\deeper", false},
        {base + "\\f.txt\\below", false},
        {"", false},
        {base + "\\bad\x01<>|name", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Resolved("exists", {c.path}), c.expected) << c.path;
}

TEST_F(FsTest, MkdirCreatesEveryLevel) {
    WriteFileBytes(dir / L"file", "x");
    const std::string base = U8(dir.Path());
    EXPECT_EQ(Resolved("mkdir", {base}), true);
    EXPECT_EQ(Resolved("mkdir", {base + "\\a\\b\\c"}), true);
    EXPECT_TRUE(IsFolder(dir / L"a\\b\\c"));
    EXPECT_EQ(Resolved("mkdir", {"file:///" + base + "/x%20y/z/"}), true);
    EXPECT_TRUE(IsFolder(dir / L"x y\\z"));
    EXPECT_EQ(Resolved("mkdir", {base + "\\file"}), false);
    EXPECT_EQ(Resolved("mkdir", {base + "\\file\\below"}), false);
    EXPECT_EQ(Resolved("mkdir", {""}), false);
    EXPECT_EQ(Resolved("mkdir", {base + "\\\xC3\xA9t\xC3\xA9"}), true);
    EXPECT_TRUE(IsFolder(dir / L"\u00e9t\u00e9"));
}

TEST_F(FsTest, UnlinkRemovesFilesAndWholeTrees) {
    const std::wstring tree = dir / L"tree";
    CreateDirectoryW(tree.c_str(), nullptr);
    CreateDirectoryW((tree + L"\\sub").c_str(), nullptr);
    CreateDirectoryW((tree + L"\\sub\\deeper").c_str(), nullptr);
    CreateDirectoryW((tree + L"\\empty").c_str(), nullptr);
    WriteFileBytes(tree + L"\\a.txt", "a");
    WriteFileBytes(tree + L"\\sub\\b.txt", "b");
    WriteFileBytes(tree + L"\\sub\\deeper\\ro.txt", "r");
    SetFileAttributesW((tree + L"\\sub\\deeper\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    // A trailing separator names the same folder.
    EXPECT_EQ(Resolved("unlink", {U8(tree) + "\\"}), true);
    EXPECT_FALSE(Exists(tree));

    WriteFileBytes(dir / L"ro.txt", "r");
    SetFileAttributesW((dir / L"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(Resolved("unlink", {U8(dir / L"ro.txt")}), true);
    EXPECT_FALSE(Exists(dir / L"ro.txt"));

    EXPECT_EQ(Resolved("unlink", {U8(dir / L"missing")}), true);
    EXPECT_EQ(Resolved("unlink", {U8(dir / L"missing\\deeper")}), true);
    EXPECT_TRUE(Exists(dir.Path()));
}

TEST_F(FsTest, UnlinkStopsAtAFileItCannotRemove) {
    const std::wstring tree = dir / L"tree";
    CreateDirectoryW(tree.c_str(), nullptr);
    WriteFileBytes(tree + L"\\held.txt", "h");
    UniqueFileHandle held(CreateFileW((tree + L"\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    EXPECT_EQ(Resolved("unlink", {U8(tree)}), false);
    EXPECT_EQ(Resolved("unlink", {U8(tree + L"\\held.txt")}), false);
    EXPECT_TRUE(Exists(tree + L"\\held.txt"));
    held.Reset();
    EXPECT_EQ(Resolved("unlink", {U8(tree)}), true);
    EXPECT_FALSE(Exists(tree));
}

TEST_F(FsTest, CopyFileReplacesAndCreatesTheTargetFolder) {
    WriteFileBytes(dir / L"a.txt", "new");
    WriteFileBytes(dir / L"b.txt", "older and longer");
    EXPECT_EQ(Resolved("copyFile", {U8(dir / L"a.txt"), U8(dir / L"b.txt")}), true);
    EXPECT_EQ(ReadFileBytes(dir / L"b.txt"), "new");
    EXPECT_EQ(Resolved("copyFile", {U8(dir / L"a.txt"), U8(dir / L"x\\y\\c.txt")}), true);
    EXPECT_EQ(ReadFileBytes(dir / L"x\\y\\c.txt"), "new");
    EXPECT_EQ(ReadFileBytes(dir / L"a.txt"), "new");
    EXPECT_EQ(Rejection("copyFile", {U8(dir / L"missing.txt"), U8(dir / L"d.txt")}),
              SystemText(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(SystemText(ERROR_FILE_NOT_FOUND).empty());
}

TEST_F(FsTest, MoveFile) {
    WriteFileBytes(dir / L"a.txt", "moved");
    WriteFileBytes(dir / L"b.txt", "replaced");
    EXPECT_EQ(Resolved("moveFile", {U8(dir / L"a.txt"), U8(dir / L"b.txt")}), true);
    EXPECT_EQ(ReadFileBytes(dir / L"b.txt"), "moved");
    EXPECT_FALSE(Exists(dir / L"a.txt"));
    EXPECT_EQ(Resolved("moveFile", {U8(dir / L"b.txt"), "file:///" + U8(dir / L"n%20w\\c.txt")}),
              true);
    EXPECT_EQ(ReadFileBytes(dir / L"n w\\c.txt"), "moved");
    EXPECT_EQ(Rejection("moveFile", {U8(dir / L"missing.txt"), U8(dir / L"d.txt")}),
              SystemText(ERROR_FILE_NOT_FOUND));
    // Moving a file onto itself keeps it.
    EXPECT_EQ(Resolved("moveFile", {U8(dir / L"n w\\c.txt"), U8(dir / L"n w\\c.txt")}), true);
    EXPECT_EQ(ReadFileBytes(dir / L"n w\\c.txt"), "moved");
}

TEST_F(FsTest, MoveFileWhoseSourceCannotBeRemovedKeepsBothFiles) {
    WriteFileBytes(dir / L"a.txt", "data");
    // Readers allowed, deletion and renaming not: the rename fails, the copy works, the removal
    // fails.
    UniqueFileHandle held(CreateFileW((dir / L"a.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    const std::string message = Rejection("moveFile", {U8(dir / L"a.txt"), U8(dir / L"b.txt")});
    held.Reset();
    EXPECT_EQ(message, SystemText(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(ReadFileBytes(dir / L"a.txt"), "data");
    EXPECT_EQ(ReadFileBytes(dir / L"b.txt"), "data");
}

TEST_F(FsTest, StatOfFilesAndFolders) {
    WriteFileBytes(dir / L"a b.txt", "12345");
    const json file = Resolved("stat", {"file:///" + U8(dir.Path()) + "/a%20b.txt"});
    EXPECT_EQ(file["path"], U8(dir / L"a b.txt"));
    EXPECT_EQ(file["size"], 5.0);
    EXPECT_EQ(file["isFile"], true);
    EXPECT_EQ(file["isDirectory"], false);
    EXPECT_EQ(file["ctime"], file["mtime"]);
    const double now = static_cast<double>(time(nullptr)) * 1000;
    EXPECT_NEAR(file["mtime"].get<double>(), now, 120000);

    const json folder = Resolved("stat", {U8(dir.Path())});
    EXPECT_EQ(folder["size"], 0.0);
    EXPECT_EQ(folder["isFile"], false);
    EXPECT_EQ(folder["isDirectory"], true);
    EXPECT_EQ(folder.size(), 6u);

    EXPECT_EQ(Rejection("stat", {U8(dir / L"missing")}), "ENOENT");
    EXPECT_EQ(Rejection("stat", {""}), "ENOENT");
}

TEST_F(FsTest, TimesBefore1970AreNegative) {
    WriteFileBytes(dir / L"old.txt", "o");
    UniqueFileHandle h(CreateFileW((dir / L"old.txt").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
    // 1969-12-31 23:59:58.7654321 UTC: truncation toward zero gives -1234 ms.
    const ULONGLONG ticks = 116444736000000000ULL - 12345679ULL;
    const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    ASSERT_TRUE(SetFileTime(h.Get(), nullptr, nullptr, &time));
    h.Reset();
    const json result = Resolved("stat", {U8(dir / L"old.txt")});
    EXPECT_EQ(result["mtime"], -1234.0);
    EXPECT_EQ(LastWriteTimeMs(dir / L"old.txt"), -1234.0);
    EXPECT_EQ(LastWriteTimeMs(dir / L"missing"), 0.0);
    const json listed = Resolved("readDir", {U8(dir.Path())});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["mtime"], -1234.0);
}

TEST_F(FsTest, ReadDirListsEntries) {
    CreateDirectoryW((dir / L"sub").c_str(), nullptr);
    WriteFileBytes(dir / L"\u00e9.txt", "abc");
    json entries = Resolved("readDir", {U8(dir.Path()) + "\\"});
    ASSERT_EQ(entries.size(), 2u);
    std::sort(entries.begin(), entries.end(),
              [](const json& a, const json& b) { return a["name"] < b["name"]; });
    EXPECT_EQ(entries[0]["name"], "sub");
    EXPECT_EQ(entries[0]["path"], U8(dir / L"sub"));
    EXPECT_EQ(entries[0]["isDirectory"], true);
    EXPECT_EQ(entries[0]["isFile"], false);
    EXPECT_EQ(entries[0]["size"], 0.0);
    EXPECT_EQ(entries[1]["name"], "\xC3\xA9.txt");
    EXPECT_EQ(entries[1]["path"], U8(dir / L"\u00e9.txt"));
    EXPECT_EQ(entries[1]["isFile"], true);
    EXPECT_EQ(entries[1]["size"], 3.0);
    EXPECT_GT(entries[1]["mtime"].get<double>(), 0.0);
    EXPECT_EQ(entries[1].size(), 6u);

    CreateDirectoryW((dir / L"empty").c_str(), nullptr);
    for (const std::wstring& path : {dir / L"missing", dir / L"\u00e9.txt", dir / L"empty"}) {
        EXPECT_EQ(Resolved("readDir", {U8(path)}), json::array()) << U8(path);
    }
    EXPECT_EQ(Resolved("readDir", {""}), json::array());
}

TEST_F(FsTest, SystemErrorTextComesFromTheMessageTable) {
    for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_ALREADY_EXISTS,
                       ERROR_SHARING_VIOLATION}) {
        EXPECT_EQ(SystemErrorText(code), SystemText(code)) << code;
        const std::string text = SystemErrorText(code);
        EXPECT_FALSE(text.empty());
        EXPECT_FALSE(text.back() == ' ' || text.back() == '\n' || text.back() == '\r');
    }
    EXPECT_EQ(SystemErrorText(0x3FFFFFF0), "unknown error");
}

TEST_F(FsTest, CreateParentFolder) {
    CreateParentFolder(dir / L"p\\q\\file.txt");
    EXPECT_TRUE(IsFolder(dir / L"p\\q"));
    EXPECT_FALSE(Exists(dir / L"p\\q\\file.txt"));
    CreateParentFolder(dir / L"r\\s\\");
    EXPECT_TRUE(IsFolder(dir / L"r\\s"));
    CreateParentFolder(L"bare-name.txt");  // no parent: nothing happens
    CreateParentFolder(L"");
}

// Names ending in '.' or ' ' are lost by plain paths; the long form reaches them, resolving a
// relative path's folder but keeping its last component as written.
TEST_F(FsTest, LongPathFormReachesNamesThatPlainPathsTrim) {
    const std::wstring longDir = L"\\\\?\\" + dir.Path();
    TrimmedNames made(dir.Path());
    ASSERT_TRUE(made.File(L"dot.", "abc"));
    ASSERT_TRUE(made.Folder(L"sub "));
    ASSERT_TRUE(made.File(L"sub \\space ", "12345"));
    EXPECT_FALSE(Exists(dir / L"dot."));  // the plain path names "dot"
    EXPECT_EQ(LongPathForm(dir / L"dot."), longDir + L"\\dot.");
    EXPECT_EQ(LongPathForm(dir / L"sub \\.\\x\\..\\space "), longDir + L"\\sub \\space ");
    EXPECT_EQ(ReadFileBytes(LongPathForm(dir / L"sub \\space ")), "12345");
    const CurrentFolder here(dir.Path());
    ASSERT_TRUE(here.Entered());
    EXPECT_EQ(LongPathForm(L"dot."), longDir + L"\\dot.");
    EXPECT_EQ(LongPathForm(L"sub /space "), longDir + L"\\sub \\space ");
    EXPECT_EQ(LongPathForm(L"sub \\space \\"), longDir + L"\\sub \\space ");
    EXPECT_EQ(LongPathForm(dir.Path().substr(2) + L"\\dot."), longDir + L"\\dot.");  // "\\users..."
    EXPECT_EQ(LongPathForm(dir.Path().substr(0, 2) + L"dot."), longDir + L"\\dot.");  // "C:dot."
    EXPECT_EQ(LongPathForm(L"\\\\?\\C:\\x."), L"\\\\?\\C:\\x.");
    EXPECT_EQ(LongPathForm(L"x\\..\\dot."), longDir + L"\\dot.");
    EXPECT_EQ(LongPathForm(L""), L"");
}

// Names that Windows takes for devices: every method treats them as files that cannot be opened
// (a read of AUX would wait on the device for ever; a write to nul.txt would vanish).
TEST_F(FsTest, DeviceNamesAreFilesThatCannotBeOpened) {
    WriteFileBytes(dir / L"src.txt", "source");
    const std::string invalid = SystemText(ERROR_INVALID_NAME);
    for (const wchar_t* name :
         {L"AUX", L"COM1", L"aux.txt", L"nul.txt", L"NUL", L"con", L"lpt1.log"}) {
        const std::string path = U8(dir / name);
        const std::string source = U8(dir / L"src.txt");
        const auto read = rt.CallPromise("RNWinFS", "readFile", {path, "utf8"}, 5s);
        EXPECT_TRUE(read.settled && !read.resolved && read.message == "ENOENT") << U8(name);
        EXPECT_EQ(Rejection("read", {path, 4, 0, "base64"}), "ENOENT");
        EXPECT_EQ(Rejection("writeFile", {path, "data", "utf8"}), "EWRITE");
        EXPECT_EQ(Resolved("exists", {path}), false);
        EXPECT_EQ(Rejection("stat", {path}), "ENOENT");
        EXPECT_EQ(Resolved("readDir", {path}), json::array());
        EXPECT_EQ(Resolved("mkdir", {path}), false);
        EXPECT_EQ(Resolved("mkdir", {path + "\\below"}), false);
        EXPECT_EQ(Rejection("copyFile", {source, path}), invalid);
        EXPECT_EQ(Rejection("copyFile", {path, U8(dir / L"copy.txt")}), invalid);
        EXPECT_EQ(Rejection("moveFile", {source, path}), invalid);
        // Nothing can be there, so there is nothing to remove.
        EXPECT_EQ(Resolved("unlink", {path}), true);
        EXPECT_EQ(ReadFileBytes(dir / L"src.txt"), "source");
    }
    EXPECT_FALSE(Exists(dir / L"copy.txt"));
    EXPECT_EQ(Resolved("readDir", {U8(dir.Path())}).size(), 1u);
}

// A NUL ends the path the system reads, so a path holding one would reach another file.
TEST_F(FsTest, PathsHoldingNulNameNoFile) {
    WriteFileBytes(dir / L"a.txt", "kept");
    const std::string cut = U8(dir / L"a.txt") + std::string(1, '\0') + ".png";
    const std::string folderCut = U8(dir / L"sub") + std::string(1, '\0') + "x";
    EXPECT_EQ(Rejection("writeFile", {cut, "new", "utf8"}), "EWRITE");
    EXPECT_EQ(Rejection("readFile", {cut, "utf8"}), "ENOENT");
    EXPECT_EQ(Rejection("read", {cut, 4, 0, "utf8"}), "ENOENT");
    EXPECT_EQ(Rejection("stat", {cut}), "ENOENT");
    EXPECT_EQ(Resolved("exists", {cut}), false);
    EXPECT_EQ(Resolved("unlink", {cut}), true);  // an invalid name counts as not found
    EXPECT_EQ(Rejection("copyFile", {cut, U8(dir / L"b.txt")}), SystemText(ERROR_INVALID_NAME));
    EXPECT_EQ(Rejection("moveFile", {cut, U8(dir / L"b.txt")}), SystemText(ERROR_INVALID_NAME));
    EXPECT_EQ(Rejection("copyFile", {U8(dir / L"a.txt"), cut}), SystemText(ERROR_INVALID_NAME));
    EXPECT_EQ(Resolved("mkdir", {folderCut}), false);
    EXPECT_EQ(Resolved("readDir", {U8(dir.Path()) + std::string(1, '\0') + "zz"}), json::array());
    EXPECT_EQ(ReadFileBytes(dir / L"a.txt"), "kept");
    EXPECT_FALSE(Exists(dir / L"b.txt"));
    EXPECT_FALSE(Exists(dir / L"sub"));
}

// "X:sub" is "sub" in the current folder of drive X, as the system reads it, never X:\sub.
TEST_F(FsTest, DriveRelativePathsStayInTheDrivesCurrentFolder) {
    ASSERT_EQ(dir.Path()[1], L':');
    const std::wstring drive = dir.Path().substr(0, 2);
    const std::wstring name = L"halvotra-relative-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring inRoot = drive + L"\\" + name;
    Testing::CurrentFolder current(dir.Path());
    ASSERT_TRUE(current.Entered());
    const std::string relative = U8(drive + name);

    EXPECT_EQ(Resolved("mkdir", {relative + "\\deeper"}), true);
    EXPECT_EQ(Resolved("writeFile", {relative + "\\made\\f.txt", "x", "utf8"}), true);
    const bool strayed = Exists(inRoot);
    EXPECT_TRUE(IsFolder(dir / (name + L"\\deeper")));
    EXPECT_EQ(ReadFileBytes(dir / (name + L"\\made\\f.txt")), "x");

    bool listed = false;
    for (const auto& entry : Resolved("readDir", {U8(drive)})) {
        if (entry["name"] == U8(name)) {
            listed = true;
            EXPECT_EQ(entry["path"], relative);
            EXPECT_EQ(entry["isDirectory"], true);
        }
    }
    EXPECT_TRUE(listed);
    EXPECT_EQ(Resolved("unlink", {relative}), true);
    EXPECT_FALSE(Exists(dir / name));
    EXPECT_FALSE(strayed);
    if (strayed) {  // leave the shared drive root as it was
        RemoveDirectoryW((inRoot + L"\\made").c_str());
        RemoveDirectoryW((inRoot + L"\\deeper").c_str());
        RemoveDirectoryW(inRoot.c_str());
    }
}

}  // namespace
