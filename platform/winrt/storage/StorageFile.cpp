#include "platform/winrt/storage/StorageFile.h"

#include <windows.h>

#include "common/Handles.h"
#include "platform/winrt/Error.h"

namespace winrt::Windows::Storage {

namespace impl {

bool IsAbsoluteWindowsPath(const std::wstring& path) {
    const bool drive = path.size() >= 3 && iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\';
    const bool unc = path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'\\';
    // An embedded NUL would end the path early at the system call, naming another file.
    return (drive || unc) && path.find_first_of(std::wstring_view(L"/\0", 2)) == std::wstring::npos;
}

}  // namespace impl

namespace {

using HalvotraWindows::UniqueFileHandle;

class FileSource final : public Streams::impl::stream_source {
public:
    FileSource(UniqueFileHandle file, bool writable)
        : m_file(std::move(file)), m_writable(writable) {}

    uint32_t Read(uint8_t* buffer, uint32_t count) override {
        DWORD read = 0;
        if (!ReadFile(Handle(), buffer, count, &read, nullptr)) throw_last_error();
        m_position += read;
        return read;
    }
    std::optional<uint64_t> Remaining() const override {
        const uint64_t size = Size();
        return size > m_position ? size - m_position : 0;
    }
    uint64_t Size() const override {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(Handle(), &size)) throw_last_error();
        return static_cast<uint64_t>(size.QuadPart);
    }
    uint64_t Position() const override {
        Handle();
        return m_position;
    }
    void Seek(uint64_t position) override {
        LARGE_INTEGER to{};
        to.QuadPart = static_cast<LONGLONG>(position);
        if (!SetFilePointerEx(Handle(), to, nullptr, FILE_BEGIN)) throw_last_error();
        m_position = position;
    }
    void Write(const uint8_t* buffer, uint32_t count) override {
        const HANDLE file = Handle();
        if (!m_writable) throw hresult_error(E_ACCESSDENIED);
        while (count > 0) {
            DWORD written = 0;
            if (!WriteFile(file, buffer, count, &written, nullptr)) throw_last_error();
            if (written == 0) throw hresult_error(HRESULT_FROM_WIN32(ERROR_WRITE_FAULT));
            m_position += written;
            buffer += written;
            count -= written;
        }
    }
    void Flush() override {
        const HANDLE file = Handle();
        if (m_writable && !FlushFileBuffers(file)) throw_last_error();
    }
    void Close() override { m_file.Reset(); }

private:
    HANDLE Handle() const {
        if (!m_file) Streams::impl::throw_closed();
        return m_file.Get();
    }
    UniqueFileHandle m_file;
    bool m_writable;
    uint64_t m_position = 0;
};

Streams::IRandomAccessStream OpenStream(const std::wstring& path, FileAccessMode mode) {
    const bool writable = mode == FileAccessMode::ReadWrite;
    const DWORD access = writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    const DWORD share = writable ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
    const DWORD flags = writable ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_SEQUENTIAL_SCAN;
    UniqueFileHandle file(
        CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!file) throw_last_error();
    return Streams::IRandomAccessStream(std::make_shared<FileSource>(std::move(file), writable));
}

}  // namespace

Foundation::IAsyncOperation<StorageFile> StorageFile::GetFileFromPathAsync(std::wstring path) {
    co_await resume_background();
    if (!impl::IsAbsoluteWindowsPath(path)) throw hresult_error(E_INVALIDARG);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) throw_last_error();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw hresult_error(E_INVALIDARG);
    co_return StorageFile(std::move(path));
}

Foundation::IAsyncOperation<Streams::IRandomAccessStream> StorageFile::OpenReadAsync() const {
    return OpenAsync(FileAccessMode::Read);
}

Foundation::IAsyncOperation<Streams::IRandomAccessStream> StorageFile::OpenAsync(
    FileAccessMode mode) const {
    std::wstring path = m_path;
    co_await resume_background();
    co_return OpenStream(path, mode);
}

}  // namespace winrt::Windows::Storage
