#pragma once
// Windows.Storage.StorageFile: a file named by an absolute path, opened on the thread pool.
#include <string>

#include "platform/winrt/Async.h"
#include "platform/winrt/storage/StorageStreams.h"

namespace winrt::Windows::Storage {

enum class FileAccessMode { Read = 0, ReadWrite = 1 };

class StorageFolder;

class StorageFile {
public:
    // Absolute paths only ("C:\..." or "\\server\share\..."), as on Windows: a relative path, a
    // forward-slash path, a path holding a NUL or a folder fails with E_INVALIDARG, a missing file
    // with the system's error for it.
    static Foundation::IAsyncOperation<StorageFile> GetFileFromPathAsync(std::wstring path);

    // The file opened for reading (other readers and writers allowed), positioned at its start.
    Foundation::IAsyncOperation<Streams::IRandomAccessStream> OpenReadAsync() const;

    // The file opened at its start: Read as OpenReadAsync does; ReadWrite for reading and writing
    // (other readers allowed, no other writer), its bytes kept until they are overwritten. The
    // file must exist.
    Foundation::IAsyncOperation<Streams::IRandomAccessStream> OpenAsync(FileAccessMode mode) const;

    const std::wstring& Path() const noexcept { return m_path; }

private:
    friend class StorageFolder;
    explicit StorageFile(std::wstring path) : m_path(std::move(path)) {}
    std::wstring m_path;
};

namespace impl {
// "C:\..." or "\\server\...", without forward slashes or NULs.
bool IsAbsoluteWindowsPath(const std::wstring& path);
}  // namespace impl

}  // namespace winrt::Windows::Storage
