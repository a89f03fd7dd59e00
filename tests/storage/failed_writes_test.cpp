// Writes that fail part-way, driven as JavaScript drives them: writeFile, copyFile, moveFile and
// downloadFile on a disk that fills up (tests/storage/FullDisk.h). The file each was to replace
// keeps its old bytes, and nothing of the new ones is left beside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/Base64.h"
#include "common/FileSystem.h"
#include "common/Handles.h"
#include "tests/storage/FsRuntime.h"
#include "tests/storage/FullDisk.h"
#include "testkit/FileBytes.h"
#include "tests/support/FolderNames.h"
#include "tests/support/SystemText.h"
#include "tests/support/TempFolder.h"
#include "tests/transfers/TestServer.h"

namespace HalvotraWindows::Testing {
namespace {

std::string Pattern(size_t size, char seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i % 253);
    return bytes;
}

// The message of a copy or move that failed with that code, as the system words it.
std::string ErrorText(DWORD code) {
    return WideToUtf8(Win32MessageText(HRESULT_FROM_WIN32(code)));
}

// A folder on another volume than the temporary folder: a Linux tmpfs, seen through Wine's Z:.
class OtherVolumeFolder {
public:
    OtherVolumeFolder() {
        m_path = L"Z:\\dev\\shm\\halvotra-moves-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(GetTickCount64());
        m_made = CreateDirectoryW(m_path.c_str(), nullptr) != FALSE;
    }
    ~OtherVolumeFolder() { RemovePath(m_path); }
    bool Made() const { return m_made; }
    const std::wstring& Path() const { return m_path; }

private:
    std::wstring m_path;
    bool m_made = false;
};

class FailedWrites : public testing::Test {
protected:
    PromiseResult Call(const std::string& method, json args) {
        return rt.CallPromise("RNWinFS", method, std::move(args), 60s);
    }

    TestRuntime rt{FsOnlyOptions()};
    TempFolder dir;
};

// The case: 1 MB over a 400 KB file with room for about 500 KB, and the other edges of
// the disk filling up.
TEST_F(FailedWrites, WriteFileOnAFullDiskKeepsTheOldFile) {
    const std::string old = Pattern(400 * 1024, 'o');
    const std::string fresh = Pattern(1000 * 1000, 'n');
    const std::wstring target = dir / L"data.bin";
    for (const int64_t room : {int64_t{0}, int64_t{499712}, int64_t{1000 * 1000 - 1}}) {
        SCOPED_TRACE(room);
        ASSERT_TRUE(WriteFileBytes(target, old));
        for (const char* encoding : {"utf8", "base64"}) {
            const std::string contents =
                std::string(encoding) == "base64"
                    ? Base64Encode(reinterpret_cast<const uint8_t*>(fresh.data()), fresh.size())
                    : fresh;
            const FullDisk disk(room);
            const PromiseResult r = Call("writeFile", {U8(target), contents, encoding});
            ASSERT_TRUE(r.settled);
            EXPECT_FALSE(r.resolved);
            EXPECT_EQ(r.message, "EWRITE");
            EXPECT_TRUE(ReadFileBytes(target) == old) << encoding;
            EXPECT_EQ(EntryNames(dir.Path()), std::set<std::wstring>{L"data.bin"}) << encoding;
        }
    }
    // A new file that cannot be written whole is not left behind at all.
    const FullDisk disk(10);
    EXPECT_EQ(Call("writeFile", {U8(dir / L"new.bin"), "more than ten bytes", "utf8"}).message,
              "EWRITE");
    EXPECT_EQ(EntryNames(dir.Path()), std::set<std::wstring>{L"data.bin"});
}

// No room even for one more file: writeFile and copyFile fail before the target is opened, and
// a download finds no room for its part file.
TEST_F(FailedWrites, NoRoomForAnotherFileKeepsEveryTarget) {
    HALVOTRA_REQUIRE_TEST_SERVER();
    const std::string old = Pattern(4000, 'o');
    ASSERT_TRUE(WriteFileBytes(dir / L"data.bin", old));
    ASSERT_TRUE(WriteFileBytes(dir / L"source.bin", "source"));
    const FullDisk disk(0, FullDisk::NewFiles::DoNotFit);
    EXPECT_EQ(Call("writeFile", {U8(dir / L"data.bin"), "new contents", "utf8"}).message, "EWRITE");
    EXPECT_EQ(Call("copyFile", {U8(dir / L"source.bin"), U8(dir / L"data.bin")}).message,
              ErrorText(ERROR_DISK_FULL));
    EXPECT_EQ(Call("downloadFile", {{{"fromUrl", TestServer::Get().Url("/bytes?n=3000")},
                                     {"toFile", U8(dir / L"data.bin")}}})
                  .message,
              "EWRITE");
    EXPECT_TRUE(ReadFileBytes(dir / L"data.bin") == old);
    EXPECT_EQ(EntryNames(dir.Path()), (std::set<std::wstring>{L"data.bin", L"source.bin"}));
}

TEST_F(FailedWrites, CopyFileOnAFullDiskKeepsTheOldTarget) {
    const std::string source = Pattern(1000 * 1000, 's');
    ASSERT_TRUE(WriteFileBytes(dir / L"source.bin", source));
    ASSERT_TRUE(WriteFileBytes(dir / L"target.bin", "old target"));
    const FullDisk disk(0);
    const PromiseResult r = Call("copyFile", {U8(dir / L"source.bin"), U8(dir / L"target.bin")});
    ASSERT_TRUE(r.settled);
    EXPECT_FALSE(r.resolved);
    EXPECT_EQ(r.message, ErrorText(ERROR_DISK_FULL));
    EXPECT_EQ(ReadFileBytes(dir / L"target.bin"), "old target");
    EXPECT_TRUE(ReadFileBytes(dir / L"source.bin") == source);
    EXPECT_EQ(EntryNames(dir.Path()), (std::set<std::wstring>{L"source.bin", L"target.bin"}));
}

// A move that cannot rename copies, and that copy fails as copyFile's does: neither the source
// nor the old target is touched. Across volumes the rename itself must not copy (the system's
// own copy would leave a cut file behind).
TEST_F(FailedWrites, MoveFileWhoseCopyFailsKeepsBothFiles) {
    OtherVolumeFolder other;
    ASSERT_TRUE(other.Made()) << "no Z:\\dev\\shm";
    const std::string source = Pattern(300000, 'm');
    struct Case {
        const char* what;
        std::wstring folder;
        bool holdSource;  // readers allowed, renaming not: the rename fails, the copy runs
        std::set<std::wstring> namesAfter;
    };
    const Case cases[] = {{"across volumes", other.Path(), false, {L"moved.bin"}},
                          {"source held", dir.Path(), true, {L"moved.bin", L"moving.bin"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFileBytes(dir / L"moving.bin", source));
        const std::wstring target = c.folder + L"\\moved.bin";
        ASSERT_TRUE(WriteFileBytes(target, "old target"));
        UniqueFileHandle held;
        if (c.holdSource) {
            held.Reset(CreateFileW((dir / L"moving.bin").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(held);
        }
        {
            const FullDisk disk(0);
            const PromiseResult r = Call("moveFile", {U8(dir / L"moving.bin"), U8(target)});
            ASSERT_TRUE(r.settled);
            EXPECT_FALSE(r.resolved);
            EXPECT_EQ(r.message, ErrorText(ERROR_DISK_FULL));
        }
        held.Reset();
        EXPECT_EQ(ReadFileBytes(target), "old target");
        EXPECT_TRUE(ReadFileBytes(dir / L"moving.bin") == source);
        EXPECT_EQ(EntryNames(c.folder), c.namesAfter);
        DeleteFileW(target.c_str());
    }
    // With room, the move across volumes goes through.
    ASSERT_TRUE(WriteFileBytes(dir / L"moving.bin", source));
    ASSERT_TRUE(WriteFileBytes(other.Path() + L"\\moved.bin", "old target"));
    const PromiseResult r =
        Call("moveFile", {U8(dir / L"moving.bin"), U8(other.Path() + L"\\moved.bin")});
    EXPECT_TRUE(r.resolved) << r.message;
    EXPECT_TRUE(ReadFileBytes(other.Path() + L"\\moved.bin") == source);
    EXPECT_EQ(EntryNames(dir.Path()), std::set<std::wstring>{});
    EXPECT_EQ(EntryNames(other.Path()), std::set<std::wstring>{L"moved.bin"});
}

// The body arrived whole but does not fit on the disk: the part file is removed, the target
// keeps its content and the download rejects.
TEST_F(FailedWrites, DownloadOnAFullDiskRemovesItsPartFile) {
    HALVOTRA_REQUIRE_TEST_SERVER();
    const std::wstring target = dir / L"download.bin";
    for (const int64_t room : {int64_t{0}, int64_t{100000}, int64_t{299999}}) {
        SCOPED_TRACE(room);
        ASSERT_TRUE(WriteFileBytes(target, "old download"));
        const FullDisk disk(room);
        const PromiseResult r =
            Call("downloadFile",
                 {{{"fromUrl", TestServer::Get().Url("/bytes?n=300000")}, {"toFile", U8(target)}}});
        ASSERT_TRUE(r.settled);
        EXPECT_FALSE(r.resolved);
        EXPECT_EQ(r.message, "EWRITE");
        EXPECT_EQ(disk.WrittenFiles().size(), 1u);
        EXPECT_EQ(ReadFileBytes(target), "old download");
        EXPECT_EQ(EntryNames(dir.Path()), std::set<std::wstring>{L"download.bin"});
    }
}

}  // namespace
}  // namespace HalvotraWindows::Testing
