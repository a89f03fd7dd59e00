#include <gtest/gtest.h>

#include <string>

#include "common/FileCopy.h"
#include "testkit/FileBytes.h"
#include "tests/support/TempFolder.h"

using namespace HalvotraWindows;
using Testing::ReadFileBytes;
using Testing::TempFolder;
using Testing::WriteFileBytes;

namespace {

TEST(FileCopy, CopiesToANewFile) {
    TempFolder dir;
    WriteFileBytes(dir / L"a.bin", std::string("x\0y", 3));
    EXPECT_EQ(CopyFileReplacing(dir / L"a.bin", dir / L"b.bin"), S_OK);
    EXPECT_EQ(ReadFileBytes(dir / L"b.bin"), std::string("x\0y", 3));
    EXPECT_EQ(ReadFileBytes(dir / L"a.bin"), std::string("x\0y", 3));
}

TEST(FileCopy, ReplacesAnExistingTarget) {
    TempFolder dir;
    WriteFileBytes(dir / L"a.txt", "new");
    WriteFileBytes(dir / L"b.txt", "old and longer");
    EXPECT_EQ(CopyFileReplacing(dir / L"a.txt", dir / L"b.txt"), S_OK);
    EXPECT_EQ(ReadFileBytes(dir / L"b.txt"), "new");
}

TEST(FileCopy, ReportsFailuresAsHresults) {
    TempFolder dir;
    EXPECT_EQ(CopyFileReplacing(dir / L"missing.txt", dir / L"b.txt"),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesW((dir / L"b.txt").c_str()), INVALID_FILE_ATTRIBUTES);

    WriteFileBytes(dir / L"a.txt", "a");
    const HRESULT intoMissingFolder = CopyFileReplacing(dir / L"a.txt", dir / L"no\\b.txt");
    EXPECT_EQ(intoMissingFolder, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
}

TEST(FileCopy, UnicodeNames) {
    TempFolder dir;
    WriteFileBytes(dir / L"\u00e9\U0001F600.txt", "u");
    EXPECT_EQ(CopyFileReplacing(dir / L"\u00e9\U0001F600.txt", dir / L"\u4e2d.txt"), S_OK);
    EXPECT_EQ(ReadFileBytes(dir / L"\u4e2d.txt"), "u");
}

}  // namespace
