#include "platform/winrt/storage/StorageFile.h"

#include <windows.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/AppFolders.h"
#include "platform/winrt/Error.h"
#include "testkit/FileBytes.h"
#include "tests/support/TempFolder.h"

using namespace winrt::Windows::Storage;

namespace {

class StorageFileTest : public testing::Test {
protected:
    std::wstring Write(const std::wstring& name, const std::string& bytes) {
        const std::wstring path = m_folder / name;
        HalvotraWindows::Testing::WriteFileBytes(path, bytes);
        return path;
    }
    const HalvotraWindows::Testing::TempFolder m_temp;
    const std::filesystem::path m_folder{m_temp.Path()};
};

HRESULT LookupFailure(const std::wstring& path) {
    try {
        StorageFile::GetFileFromPathAsync(path).get();
    } catch (const winrt::hresult_error& e) {
        return e.code();
    }
    return S_OK;
}

TEST_F(StorageFileTest, OpensAnAbsolutePathAndReadsItWhole) {
    const std::string bytes = std::string("abc\0def", 7) + std::string(100000, 'z');
    const auto path = Write(L"f\u00e9.bin", bytes);
    const StorageFile file = StorageFile::GetFileFromPathAsync(path).get();
    EXPECT_EQ(file.Path(), path);
    const auto stream = file.OpenReadAsync().get();
    EXPECT_EQ(stream.Size(), bytes.size());
    EXPECT_EQ(stream.TryComputeLength(), bytes.size());
    std::string read;
    uint8_t chunk[4096];
    while (const uint32_t n = stream.ReadBlocking(chunk, sizeof(chunk))) {
        read.append(reinterpret_cast<char*>(chunk), n);
    }
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(stream.TryComputeLength(), 0u);
}

TEST_F(StorageFileTest, RefusesWhatIsNoAbsoluteFilePath) {
    const auto path = Write(L"x.txt", "x");
    std::wstring forward = path;
    for (auto& c : forward) {
        if (c == L'\\') c = L'/';
    }
    EXPECT_EQ(LookupFailure(L"x.txt"), E_INVALIDARG);
    EXPECT_EQ(LookupFailure(L"null"), E_INVALIDARG);
    EXPECT_EQ(LookupFailure(L""), E_INVALIDARG);
    EXPECT_EQ(LookupFailure(forward), E_INVALIDARG);
    EXPECT_EQ(LookupFailure(m_folder.wstring()), E_INVALIDARG);
    EXPECT_EQ(LookupFailure((m_folder / L"missing.txt").wstring()),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(LookupFailure((m_folder / L"no" / L"missing.txt").wstring()),
              HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
}

}  // namespace
