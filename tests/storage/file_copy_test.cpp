#include <gtest/gtest.h>

#include <string>

#include "common/FileCopy.h"
#include "tests/support/TempFolder.h"

using namespace HalvotraWindows;
using Testing::TempFolder;

namespace {

TEST(FileCopy, CopiesToANewFile) {
    TempFolder dir;
    TempFolder::Write(dir / L"a.bin", std::string("x\0y", 3));
    EXPECT_EQ(CopyFileReplacing(dir / L"a.bin", dir / L"b.bin"), S_OK);
    EXPECT_EQ(TempFolder::Read(dir / L"b.bin"), std::string("x\0y", 3));
    EXPECT_EQ(TempFolder::Read(dir / L"a.bin"), std::string("x\0y", 3));
}

TEST(FileCopy, ReplacesAnExistingTarget) {
    TempFolder dir;
    TempFolder::Write(dir / L"a.txt", "new");
    TempFolder::Write(dir / L"b.txt", "old and longer");
    EXPECT_EQ(CopyFileReplacing(dir / L"a.txt", dir / L"b.txt"), S_OK);
    EXPECT_EQ(TempFolder::Read(dir / L"b.txt"), "new");
}

TEST(FileCopy, ReportsFailuresAsHresults) {
    TempFolder dir;
    EXPECT_EQ(CopyFileReplacing(dir / L"missing.txt", dir / L"b.txt"),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesW((dir / L"b.txt").c_str()), INVALID_FILE_ATTRIBUTES);

    TempFolder::Write(dir / L"a.txt", "a");
    const HRESULT intoMissingFolder = CopyFileReplacing(dir / L"a.txt", dir / L"no\\b.txt");
    EXPECT_EQ(intoMissingFolder, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
}

TEST(FileCopy, UnicodeNames) {
    TempFolder dir;
    TempFolder::Write(dir / L"\u00e9\U0001F600.txt", "u");
    EXPECT_EQ(CopyFileReplacing(dir / L"\u00e9\U0001F600.txt", dir / L"\u4e2d.txt"), S_OK);
    EXPECT_EQ(TempFolder::Read(dir / L"\u4e2d.txt"), "u");
}

}  // namespace
