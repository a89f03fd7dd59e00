#include "platform/winrt/storage/StorageFolder.h"

#include <windows.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/winrt/Error.h"
#include "testkit/FileBytes.h"
#include "tests/support/TempFolder.h"

using namespace winrt::Windows::Storage;
using winrt::Windows::Storage::Streams::InMemoryRandomAccessStream;
using winrt::Windows::Storage::Streams::IRandomAccessStream;
using winrt::Windows::Storage::Streams::RandomAccessStream;

namespace {

class StorageFolderTest : public testing::Test {
protected:
    std::string Contents(const std::wstring& name) const {
        return HalvotraWindows::Testing::ReadFileBytes(m_folder / name);
    }
    StorageFolder Folder() const {
        return StorageFolder::GetFolderFromPathAsync(m_folder.wstring()).get();
    }
    const HalvotraWindows::Testing::TempFolder m_temp;
    const std::filesystem::path m_folder{m_temp.Path()};
};

template <class F>
HRESULT FailureOf(F&& f) {
    try {
        f();
    } catch (const winrt::hresult_error& e) {
        return e.code();
    }
    return S_OK;
}

std::string ReadAll(const IRandomAccessStream& stream) {
    std::string read;
    uint8_t chunk[7];
    while (const uint32_t n = stream.ReadBlocking(chunk, sizeof(chunk))) {
        read.append(reinterpret_cast<char*>(chunk), n);
    }
    return read;
}

TEST_F(StorageFolderTest, FolderLookupTakesOnlyAnExistingAbsoluteFolder) {
    HalvotraWindows::Testing::WriteFileBytes(m_folder / L"file.txt", "x");
    const auto fromPath = [](std::wstring path) {
        return FailureOf([&] { StorageFolder::GetFolderFromPathAsync(path).get(); });
    };
    EXPECT_EQ(fromPath(m_folder.wstring()), S_OK);
    EXPECT_EQ(fromPath(L"relative"), E_INVALIDARG);
    EXPECT_EQ(fromPath(L"C:/users"), E_INVALIDARG);
    EXPECT_EQ(fromPath((m_folder / L"file.txt").wstring()), E_INVALIDARG);
    EXPECT_EQ(fromPath((m_folder / L"missing").wstring()),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(StorageFolderTest, ReplaceExistingEmptiesTheFileAndFailIfExistsKeepsIt) {
    HalvotraWindows::Testing::WriteFileBytes(m_folder / L"a.jpg", "old contents");
    const StorageFolder folder = Folder();
    EXPECT_EQ(FailureOf([&] { folder.CreateFileAsync(L"a.jpg").get(); }),
              HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    EXPECT_EQ(Contents(L"a.jpg"), "old contents");

    const StorageFile file =
        folder.CreateFileAsync(L"a.jpg", CreationCollisionOption::ReplaceExisting).get();
    EXPECT_EQ(file.Path(), (m_folder / L"a.jpg").wstring());
    EXPECT_EQ(Contents(L"a.jpg"), "");
    for (const wchar_t* bad : {L"", L".", L"..", L"x\\y.jpg", L"x/y.jpg"}) {
        EXPECT_EQ(FailureOf([&] {
                      folder.CreateFileAsync(bad, CreationCollisionOption::ReplaceExisting).get();
                  }),
                  E_INVALIDARG)
            << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(m_folder / L"x"));
}

TEST_F(StorageFolderTest, ReadWriteStreamWritesReadsBackAndFailsOnceClosed) {
    const StorageFile file =
        Folder().CreateFileAsync(L"w.bin", CreationCollisionOption::ReplaceExisting).get();
    const IRandomAccessStream stream = file.OpenAsync(FileAccessMode::ReadWrite).get();
    const std::string bytes = std::string("ab\0cd", 5) + std::string(70000, 'q');
    EXPECT_EQ(stream
                  .WriteAsync(winrt::Windows::Storage::Streams::Buffer(
                      std::vector<uint8_t>(bytes.begin(), bytes.end())))
                  .get(),
              bytes.size());
    EXPECT_TRUE(stream.FlushAsync().get());
    EXPECT_EQ(stream.Size(), bytes.size());
    stream.Seek(2);
    EXPECT_EQ(ReadAll(stream), bytes.substr(2));
    stream.Close();
    EXPECT_EQ(FailureOf([&] { stream.Size(); }), static_cast<HRESULT>(0x80000013));
    EXPECT_EQ(Contents(L"w.bin"), bytes);

    const IRandomAccessStream reader = file.OpenAsync(FileAccessMode::Read).get();
    const uint8_t one = 1;
    EXPECT_EQ(FailureOf([&] { reader.WriteBlocking(&one, 1); }), E_ACCESSDENIED);
    EXPECT_EQ(ReadAll(reader), bytes);
}

TEST_F(StorageFolderTest, CopyIntoMemoryTakesTheRestOfTheSource) {
    HalvotraWindows::Testing::WriteFileBytes(m_folder / L"src.bin", "0123456789");
    const StorageFile file =
        StorageFile::GetFileFromPathAsync((m_folder / L"src.bin").wstring()).get();
    const IRandomAccessStream source = file.OpenAsync(FileAccessMode::Read).get();
    source.Seek(3);
    InMemoryRandomAccessStream memory;
    EXPECT_EQ(RandomAccessStream::CopyAsync(source, memory).get(), 7u);
    EXPECT_EQ(memory.Position(), 7u);
    memory.Seek(0);
    EXPECT_EQ(ReadAll(memory), "3456789");
    memory.Seek(9);
    const uint8_t z = 'z';
    memory.WriteBlocking(&z, 1);
    memory.Seek(0);
    EXPECT_EQ(ReadAll(memory), std::string("3456789\0\0z", 10));
}

}  // namespace
