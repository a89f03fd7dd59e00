// The one recursive removal behind unlink and every test folder's clean-up: whole trees, read-only
// entries, and names that only the "\\?\" form reaches.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "common/FileSystem.h"
#include "testkit/FileBytes.h"
#include "tests/storage/TrimmedNames.h"
#include "tests/support/TempFolder.h"

namespace HalvotraWindows::Testing {
namespace {

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(RemovePath, RemovesAWholeTreeWithReadOnlyEntries) {
    const TempFolder temp;
    const std::wstring root = temp / L"tree";
    ASSERT_EQ(CreateFolderChain(root + L"\\a\\b\\c"), DWORD(ERROR_SUCCESS));
    ASSERT_TRUE(WriteFileBytes(root + L"\\top.txt", "1"));
    ASSERT_TRUE(WriteFileBytes(root + L"\\a\\b\\deep.txt", "2"));
    ASSERT_TRUE(WriteFileBytes(root + L"\\a\\locked.txt", "3"));
    ASSERT_TRUE(SetFileAttributesW((root + L"\\a\\locked.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW((root + L"\\a\\b").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(RemovePath(root), DWORD(ERROR_SUCCESS));
    EXPECT_FALSE(Exists(root));
    EXPECT_TRUE(Exists(temp.Path()));
}

TEST(RemovePath, NothingThereIsNothingToDo) {
    const TempFolder temp;
    EXPECT_EQ(RemovePath(temp / L"missing"), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(RemovePath(temp / L"missing\\deeper"), DWORD(ERROR_SUCCESS));
}

// A plain path loses a trailing '.' or ' ', so such names are reached only through the long form.
TEST(RemovePath, TheLongFormRemovesNamesThatPlainPathsLose) {
    const TempFolder temp;
    TrimmedNames made(temp.Path());
    ASSERT_TRUE(made.Folder(L"folder. "));
    ASSERT_TRUE(made.File(L"folder. \\dot.", "x"));
    ASSERT_TRUE(made.File(L"space ", "y"));
    EXPECT_NE(RemovePath(temp.Path()), DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(Exists(made.LongPath(L"folder. \\dot.")));
    EXPECT_EQ(RemovePath(LongPathForm(temp.Path())), DWORD(ERROR_SUCCESS));
    EXPECT_FALSE(Exists(temp.Path()));
}

// What the test folders rely on: a folder goes with everything in it, trimmed names included.
TEST(TempFolder, LeavesNothingBehind) {
    std::wstring path;
    {
        const TempFolder temp;
        path = temp.Path();
        TrimmedNames made(temp.Path());
        ASSERT_TRUE(made.Folder(L"inner."));
        ASSERT_TRUE(made.File(L"inner.\\name ", "z"));
        ASSERT_TRUE(WriteFileBytes(temp / L"plain.txt", "p"));
        ASSERT_TRUE(SetFileAttributesW((temp / L"plain.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    }
    EXPECT_FALSE(Exists(path));
}

}  // namespace
}  // namespace HalvotraWindows::Testing
