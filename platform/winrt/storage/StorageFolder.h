#pragma once
// Windows.Storage.StorageFolder: a folder named by an absolute path, in which files are created on
// the thread pool.
#include <string>

#include "platform/winrt/Async.h"
#include "platform/winrt/storage/StorageFile.h"

namespace winrt::Windows::Storage {

enum class CreationCollisionOption {
    GenerateUniqueName = 0,
    ReplaceExisting = 1,
    FailIfExists = 2,
    OpenIfExists = 3,
};

class StorageFolder {
public:
    // Absolute paths only, as for StorageFile: a relative or forward-slash path, or a file, fails
    // with E_INVALIDARG; a missing folder with the system's error for it.
    static Foundation::IAsyncOperation<StorageFolder> GetFolderFromPathAsync(std::wstring path);

    // A new empty file of that name in the folder. ReplaceExisting empties a file of that name;
    // FailIfExists (the default) fails with the system's error when one exists. The name must be
    // a plain file name: empty, "." or "..", or a name with '\' or '/', fails with E_INVALIDARG.
    // The other options are not offered (E_NOTIMPL).
    Foundation::IAsyncOperation<StorageFile> CreateFileAsync(
        std::wstring name,
        CreationCollisionOption option = CreationCollisionOption::FailIfExists) const;

    const std::wstring& Path() const noexcept { return m_path; }

private:
    explicit StorageFolder(std::wstring path) : m_path(std::move(path)) {}
    std::wstring m_path;
};

}  // namespace winrt::Windows::Storage
