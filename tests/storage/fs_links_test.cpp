#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "tests/storage/FsRuntime.h"
#include "testkit/FileBytes.h"

using namespace HalvotraWindows;
using namespace HalvotraWindows::Testing;

namespace {

// Links made by the test's setup step (tests/storage/extra.cmake) in a Unix folder, reached
// through Wine's Z: drive.
class FsLinksTest : public testing::Test {
protected:
    void SetUp() override {
        const char* unixDir = std::getenv("HALVOTRA_FS_LINKS");
        if (!unixDir || !*unixDir) GTEST_SKIP() << "run through CTest: its setup makes the links";
        dir = L"Z:" + Utf8ToWide(unixDir);
        for (auto& c : dir) {
            if (c == L'/') c = L'\\';
        }
        if (GetFileAttributesW((dir + L"\\dirlink").c_str()) == INVALID_FILE_ATTRIBUTES) {
            GTEST_SKIP() << "the links of the setup step are missing";
        }
    }
    json Resolved(const std::string& method, json args) {
        const auto r = rt.CallPromise("RNWinFS", method, std::move(args));
        EXPECT_TRUE(r.settled && r.resolved) << method << ": " << r.message;
        return r.value;
    }
    std::string P(const wchar_t* name) const { return U8(dir + L"\\" + name); }
    bool TargetIntact() const {
        return GetFileAttributesW((dir + L"\\target\\f.txt").c_str()) != INVALID_FILE_ATTRIBUTES &&
               GetFileAttributesW((dir + L"\\target\\inner").c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    TestRuntime rt{Testing::FsOnlyOptions()};
    std::wstring dir;
};

TEST_F(FsLinksTest, QueriesFollowLinks) {
    EXPECT_EQ(Resolved("exists", {P(L"dirlink")}), true);
    EXPECT_EQ(Resolved("exists", {P(L"filelink")}), true);
    EXPECT_EQ(Resolved("exists", {P(L"dangling")}), false);

    const json folder = Resolved("stat", {P(L"dirlink")});
    EXPECT_EQ(folder["isDirectory"], true);
    EXPECT_EQ(folder["size"], 0.0);
    const json file = Resolved("stat", {P(L"filelink")});
    EXPECT_EQ(file["isFile"], true);
    EXPECT_EQ(file["size"], 5.0);
    EXPECT_EQ(Resolved("readFile", {P(L"filelink"), "utf8"}), "hello");

    const json entries = Resolved("readDir", {U8(dir)});
    bool sawDirLink = false, sawFileLink = false;
    for (const auto& entry : entries) {
        if (entry["name"] == "dirlink") {
            sawDirLink = true;
            EXPECT_EQ(entry["isDirectory"], true);
            EXPECT_EQ(entry["size"], 0.0);
        } else if (entry["name"] == "filelink") {
            sawFileLink = true;
            EXPECT_EQ(entry["isFile"], true);
            EXPECT_EQ(entry["size"], 5.0);
        }
    }
    EXPECT_TRUE(sawDirLink);
    EXPECT_TRUE(sawFileLink);
}

// Removing a link never touches its target. Deleting a link here deletes its target instead, so
// the module leaves links alone: the call resolves false and the link stays.
TEST_F(FsLinksTest, UnlinkNeverRemovesTheTarget) {
    for (const wchar_t* name : {L"dirlink", L"filelink"}) {
        EXPECT_EQ(Resolved("unlink", {P(name)}), false) << U8(name);
        EXPECT_NE(GetFileAttributesW((dir + L"\\" + name).c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_TRUE(TargetIntact()) << U8(name);
    }
    // A tree holding links stops at the first of them.
    EXPECT_EQ(Resolved("unlink", {P(L"tree")}), false);
    EXPECT_TRUE(TargetIntact());
}

// New contents written or copied over a link go to the file it leads to, and the link stays: the
// file behind it shows them.
TEST_F(FsLinksTest, WritesAndCopiesOverALinkReachItsTarget) {
    const std::wstring target = dir + L"\\target\\f.txt";
    EXPECT_EQ(Resolved("writeFile", {P(L"filelink"), "written through", "utf8"}), true);
    EXPECT_EQ(ReadFileBytes(target), "written through");
    EXPECT_EQ(Resolved("copyFile", {P(L"tree\\own.txt"), P(L"filelink")}), true);
    EXPECT_EQ(ReadFileBytes(target), "x");
    EXPECT_EQ(Resolved("writeFile", {P(L"filelink"), "hello", "utf8"}), true);
    EXPECT_EQ(ReadFileBytes(target), "hello");
}

}  // namespace
