#include "platform/winrt/StorageFile.h"

#include <windows.h>

#include "platform/winrt/Error.h"

namespace winrt::Windows::Storage {

namespace {

bool IsAbsoluteWindowsPath(const std::wstring& path) {
    const bool drive = path.size() >= 3 && iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\';
    const bool unc = path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'\\';
    return (drive || unc) && path.find(L'/') == std::wstring::npos;
}

class FileSource final : public Streams::impl::stream_source {
public:
    explicit FileSource(HANDLE file) : m_file(file) {}
    ~FileSource() override { CloseHandle(m_file); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    uint32_t Read(uint8_t* buffer, uint32_t count) override {
        DWORD read = 0;
        if (!ReadFile(m_file, buffer, count, &read, nullptr)) throw_last_error();
        m_position += read;
        return read;
    }
    std::optional<uint64_t> Remaining() const override {
        const uint64_t size = Size();
        return size > m_position ? size - m_position : 0;
    }
    uint64_t Size() const override {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(m_file, &size)) throw_last_error();
        return static_cast<uint64_t>(size.QuadPart);
    }
    uint64_t Position() const override { return m_position; }
    void Seek(uint64_t position) override {
        LARGE_INTEGER to{};
        to.QuadPart = static_cast<LONGLONG>(position);
        if (!SetFilePointerEx(m_file, to, nullptr, FILE_BEGIN)) throw_last_error();
        m_position = position;
    }

private:
    HANDLE m_file;
    uint64_t m_position = 0;
};

}  // namespace

Foundation::IAsyncOperation<StorageFile> StorageFile::GetFileFromPathAsync(std::wstring path) {
    co_await resume_background();
    if (!IsAbsoluteWindowsPath(path)) throw hresult_error(E_INVALIDARG);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) throw_last_error();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw hresult_error(E_INVALIDARG);
    co_return StorageFile(std::move(path));
}

Foundation::IAsyncOperation<Streams::IRandomAccessStream> StorageFile::OpenReadAsync() const {
    std::wstring path = m_path;
    co_await resume_background();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw_last_error();
    std::shared_ptr<FileSource> source;
    try {
        source = std::make_shared<FileSource>(file);
    } catch (...) {
        CloseHandle(file);
        throw;
    }
    co_return Streams::IRandomAccessStream(std::move(source));
}

}  // namespace winrt::Windows::Storage
