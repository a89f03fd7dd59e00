#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "common/FileCopy.h"
#include "common/Handles.h"
#include "tests/storage/FullDisk.h"
#include "testkit/FileBytes.h"
#include "tests/support/FolderNames.h"
#include "tests/support/TempFolder.h"

using namespace HalvotraWindows;
using Testing::EntryNames;
using Testing::FullDisk;
using Testing::ReadFileBytes;
using Testing::TempFolder;
using Testing::WriteFileBytes;

namespace {

std::string Pattern(size_t size, char seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
    return bytes;
}

HRESULT WriteBytes(const std::wstring& target, const std::string& bytes) {
    return ReplaceFileWithBytes(target, bytes.data(), bytes.size());
}

constexpr HRESULT kDiskFull = HRESULT_FROM_WIN32(ERROR_DISK_FULL);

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

// A disk that fills up part-way through the new contents: the old ones survive whole, and nothing
// else is left in the folder. The new contents went to a file of their own beside the target.
TEST(WriteBeside, AFailedWriteLeavesTheOldContents) {
    const std::string old = Pattern(400000, 'o');
    const std::string fresh = Pattern(1000000, 'n');
    for (const int64_t room : {int64_t{0}, int64_t{1}, int64_t{499712}, int64_t{999999}}) {
        SCOPED_TRACE(room);
        TempFolder dir;
        const std::wstring target = dir / L"data.bin";
        ASSERT_TRUE(WriteFileBytes(target, old));
        {
            const FullDisk disk(room);
            EXPECT_EQ(WriteBytes(target, fresh), kDiskFull);
            const auto written = disk.WrittenFiles();
            ASSERT_FALSE(written.empty());
            for (const std::wstring& file : written) {
                EXPECT_TRUE(file.starts_with(L"\\\\?\\" + target + L".")) << file.c_str();
                EXPECT_TRUE(file.ends_with(L".tmp")) << file.c_str();
            }
        }
        EXPECT_TRUE(ReadFileBytes(target) == old);
        EXPECT_EQ(EntryNames(dir.Path()), std::set<std::wstring>{L"data.bin"});
    }
}

TEST(WriteBeside, AFailedWriteOfANewFileLeavesNothing) {
    TempFolder dir;
    {
        const FullDisk disk(10);
        EXPECT_EQ(WriteBytes(dir / L"new.bin", Pattern(100, 'n')), kDiskFull);
    }
    EXPECT_TRUE(EntryNames(dir.Path()).empty());
}

TEST(WriteBeside, AFailedCopyLeavesTheOldContents) {
    TempFolder dir;
    const std::string source = Pattern(300000, 's');
    ASSERT_TRUE(WriteFileBytes(dir / L"source.bin", source));
    ASSERT_TRUE(WriteFileBytes(dir / L"target.bin", "old contents"));
    {
        const FullDisk disk(0);
        EXPECT_EQ(ReplaceFileWithCopy(dir / L"source.bin", dir / L"target.bin"), kDiskFull);
        const auto written = disk.WrittenFiles();
        ASSERT_EQ(written.size(), 1u);
        EXPECT_TRUE(written[0].starts_with(L"\\\\?\\" + (dir / L"target.bin.")))
            << written[0].c_str();
    }
    EXPECT_EQ(ReadFileBytes(dir / L"target.bin"), "old contents");
    EXPECT_TRUE(ReadFileBytes(dir / L"source.bin") == source);
    EXPECT_EQ(EntryNames(dir.Path()), (std::set<std::wstring>{L"source.bin", L"target.bin"}));

    // A source that is not there: the same error as a plain copy, the target untouched.
    EXPECT_EQ(ReplaceFileWithCopy(dir / L"missing.bin", dir / L"target.bin"),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(ReadFileBytes(dir / L"target.bin"), "old contents");
    EXPECT_EQ(EntryNames(dir.Path()), (std::set<std::wstring>{L"source.bin", L"target.bin"}));
}

TEST(WriteBeside, WholeWritesAndCopiesTakeThePlaceOfTheTarget) {
    TempFolder dir;
    ASSERT_TRUE(WriteFileBytes(dir / L"t.bin", "older and longer"));
    EXPECT_EQ(WriteBytes(dir / L"t.bin", "new"), S_OK);
    EXPECT_EQ(ReadFileBytes(dir / L"t.bin"), "new");
    EXPECT_EQ(WriteBytes(dir / L"empty.bin", ""), S_OK);
    EXPECT_EQ(ReadFileBytes(dir / L"empty.bin"), "");
    EXPECT_EQ(ReplaceFileWithCopy(dir / L"empty.bin", dir / L"t.bin"), S_OK);
    EXPECT_EQ(ReadFileBytes(dir / L"t.bin"), "");
    EXPECT_EQ(EntryNames(dir.Path()), (std::set<std::wstring>{L"empty.bin", L"t.bin"}));
}

// Something holds the target open without delete sharing: the replace is refused, and the
// contents are written in place as before, the holder seeing them.
TEST(WriteBeside, AHeldTargetIsWrittenInPlace) {
    TempFolder dir;
    const std::wstring target = dir / L"held.txt";
    ASSERT_TRUE(WriteFileBytes(target, "old contents"));
    ASSERT_TRUE(WriteFileBytes(dir / L"src.txt", "copied"));
    UniqueFileHandle held(CreateFileW(target.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
    ASSERT_TRUE(held);
    EXPECT_EQ(WriteBytes(target, "new"), S_OK);
    char read[16] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(held.Get(), read, sizeof read, &got, nullptr));
    EXPECT_EQ(std::string(read, got), "new");
    EXPECT_EQ(ReplaceFileWithCopy(dir / L"src.txt", target), S_OK);
    EXPECT_EQ(ReadFileBytes(target), "copied");
    EXPECT_EQ(EntryNames(dir.Path()), (std::set<std::wstring>{L"held.txt", L"src.txt"}));
    // There a full disk still fails the write, and leaves no file of its own behind.
    {
        const FullDisk disk(2);
        EXPECT_EQ(WriteBytes(target, "longer contents"), kDiskFull);
    }
    EXPECT_EQ(EntryNames(dir.Path()), (std::set<std::wstring>{L"held.txt", L"src.txt"}));
}

// Every name of a file with several must see the new contents: it is written in place.
TEST(WriteBeside, AFileWithSeveralNamesIsWrittenInPlace) {
    TempFolder dir;
    ASSERT_TRUE(WriteFileBytes(dir / L"a.txt", "old"));
    ASSERT_TRUE(CreateHardLinkW((dir / L"b.txt").c_str(), (dir / L"a.txt").c_str(), nullptr));
    EXPECT_EQ(WriteBytes(dir / L"a.txt", "new"), S_OK);
    EXPECT_EQ(ReadFileBytes(dir / L"b.txt"), "new");
    EXPECT_EQ(EntryNames(dir.Path()), (std::set<std::wstring>{L"a.txt", L"b.txt"}));
}

// No file can be made beside a target whose name leaves no room for the suffix: it is written in
// place, as before.
TEST(WriteBeside, ATargetWithNoRoomBesideItIsWrittenInPlace) {
    TempFolder dir;
    const std::wstring name = std::wstring(250, L'n') + L".txt";
    ASSERT_TRUE(WriteFileBytes(dir / name, "old"));
    EXPECT_EQ(WriteBytes(dir / name, "new"), S_OK);
    EXPECT_EQ(ReadFileBytes(dir / name), "new");
    EXPECT_EQ(EntryNames(dir.Path()), std::set<std::wstring>{name});
}

// No room even for the file beside the target: the write fails as the disk does and the target is
// never opened. Written in place instead, it would be cut to nothing before the disk refused the
// bytes.
TEST(WriteBeside, NoRoomForTheFileBesideTheTargetKeepsTheOldContents) {
    TempFolder dir;
    const std::string old = Pattern(40000, 'o');
    const std::wstring target = dir / L"target.bin";
    const std::wstring source = dir / L"source.bin";
    ASSERT_TRUE(WriteFileBytes(target, old));
    ASSERT_TRUE(WriteFileBytes(source, Pattern(30000, 's')));
    const FullDisk disk(0, FullDisk::NewFiles::DoNotFit);
    EXPECT_EQ(WriteBytes(target, Pattern(50000, 'n')), kDiskFull);
    EXPECT_EQ(ReplaceFileWithCopy(source, target), kDiskFull);
    EXPECT_EQ(WriteBytes(dir / L"new.bin", "new"), kDiskFull);
    EXPECT_TRUE(ReadFileBytes(target) == old);
    EXPECT_TRUE(disk.WrittenFiles().empty());
    EXPECT_EQ(EntryNames(dir.Path()), (std::set<std::wstring>{L"source.bin", L"target.bin"}));
}

// CopyFile2 as Windows' behaves: the whole source, its attributes with it, also onto an existing
// file (Wine's CopyFileExW keeps an existing target's attributes).
HRESULT WINAPI CopyWithAttributes(PCWSTR from, PCWSTR to, void*) {
    if (!CopyFileExW(from, to, nullptr, nullptr, nullptr, 0))
        return HRESULT_FROM_WIN32(GetLastError());
    if (!SetFileAttributesW(to, GetFileAttributesW(from)))
        return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
}

// The file beside the target is a copy of a read-only source, read-only itself: it is still
// removed when it fails part-way (a full disk) and when it cannot take the target's place (held
// open; the copy then goes in place).
TEST(WriteBeside, AReadOnlyCopyBesideTheTargetIsRemovedWhenItCannotStay) {
    struct Case {
        const char* what;
        bool fullDisk;
        HRESULT result;
        const char* targetAfter;
    };
    const Case cases[] = {{"full disk", true, kDiskFull, "old contents"},
                          {"target held", false, S_OK, "read-only source"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const std::wstring source = dir / L"source.bin";
        const std::wstring target = dir / L"target.bin";
        ASSERT_TRUE(WriteFileBytes(source, "read-only source"));
        ASSERT_TRUE(SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_READONLY));
        ASSERT_TRUE(WriteFileBytes(target, "old contents"));
        UniqueFileHandle held;
        if (!c.fullDisk) {
            held.Reset(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(held);
        }
        {
            std::optional<FullDisk> disk;
            if (c.fullDisk)
                disk.emplace(0);
            else
                SetCopyFile2ForTesting(&CopyWithAttributes);
            EXPECT_EQ(ReplaceFileWithCopy(source, target), c.result);
            SetCopyFile2ForTesting(nullptr);
        }
        held.Reset();
        EXPECT_EQ(ReadFileBytes(target), c.targetAfter);
        EXPECT_EQ(EntryNames(dir.Path()), (std::set<std::wstring>{L"source.bin", L"target.bin"}));
    }
}

// A read-only, hidden or system target keeps what its attributes ask for: it is written as a plain
// write (or copy) over it would be, whose outcome on a twin file is the reference, and never
// replaced by a new file without them. Under Wine the program's user (root) may write a read-only
// file in place; Windows refuses all three.
TEST(WriteBeside, ReadOnlyHiddenAndSystemTargetsAreWrittenAsAPlainWriteWould) {
    TempFolder dir;
    const std::wstring source = dir / L"source.bin";
    const std::wstring target = dir / L"target.bin";
    const std::wstring twin = dir / L"twin.bin";
    ASSERT_TRUE(WriteFileBytes(source, "copied contents"));
    const auto plainWrite = [](const std::wstring& path, const std::string& bytes) {
        UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (!file || !WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                                &written, nullptr))
            return HRESULT_FROM_WIN32(GetLastError());
        return S_OK;
    };
    const auto plainCopy = [](const std::wstring& from, const std::wstring& to) {
        return CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, 0)
                   ? S_OK
                   : HRESULT_FROM_WIN32(GetLastError());
    };
    for (const DWORD attribute :
         {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM}) {
        for (const bool copy : {false, true}) {
            SCOPED_TRACE(testing::Message() << "attribute " << attribute << (copy ? " copy" : ""));
            for (const std::wstring& path : {target, twin}) {
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                ASSERT_TRUE(WriteFileBytes(path, "old contents"));
                ASSERT_TRUE(SetFileAttributesW(path.c_str(), attribute));
            }
            const HRESULT plain = copy ? plainCopy(source, twin) : plainWrite(twin, "new");
            const HRESULT replaced =
                copy ? ReplaceFileWithCopy(source, target) : WriteBytes(target, "new");
            EXPECT_EQ(replaced, plain);
            EXPECT_EQ(ReadFileBytes(target), ReadFileBytes(twin));
            EXPECT_EQ(GetFileAttributesW(target.c_str()), GetFileAttributesW(twin.c_str()));
            EXPECT_NE(GetFileAttributesW(target.c_str()) & attribute, 0u);
            EXPECT_EQ(EntryNames(dir.Path()),
                      (std::set<std::wstring>{L"source.bin", L"target.bin", L"twin.bin"}));
        }
    }
}

TEST(WriteNewFile, WritesWholeOrRemovesTheFile) {
    TempFolder dir;
    const std::string bytes = Pattern(70000, 'w');
    EXPECT_EQ(WriteNewFile(dir / L"a.part", bytes.data(), bytes.size(), false), S_OK);
    EXPECT_TRUE(ReadFileBytes(dir / L"a.part") == bytes);
    EXPECT_EQ(WriteNewFile(dir / L"a.part", "xy", 2, true), S_OK);
    EXPECT_EQ(ReadFileBytes(dir / L"a.part"), "xy");
    {
        const FullDisk disk(60000);
        EXPECT_EQ(WriteNewFile(dir / L"a.part", bytes.data(), bytes.size(), false), kDiskFull);
    }
    EXPECT_TRUE(EntryNames(dir.Path()).empty());
    EXPECT_EQ(WriteNewFile(dir / L"no\\a.part", "x", 1, false),
              HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
}

}  // namespace
