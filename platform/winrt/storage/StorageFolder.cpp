#include "platform/winrt/storage/StorageFolder.h"

#include <windows.h>

#include "common/AppFolders.h"
#include "common/Handles.h"
#include "platform/winrt/Error.h"

namespace winrt::Windows::Storage {

namespace {

bool IsPlainFileName(const std::wstring& name) {
    return !name.empty() && name != L"." && name != L".." &&
           name.find_first_of(L"\\/") == std::wstring::npos;
}

}  // namespace

Foundation::IAsyncOperation<StorageFolder> StorageFolder::GetFolderFromPathAsync(
    std::wstring path) {
    co_await resume_background();
    if (!impl::IsAbsoluteWindowsPath(path)) throw hresult_error(E_INVALIDARG);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) throw_last_error();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) throw hresult_error(E_INVALIDARG);
    co_return StorageFolder(std::move(path));
}

Foundation::IAsyncOperation<StorageFile> StorageFolder::CreateFileAsync(
    std::wstring name, CreationCollisionOption option) const {
    std::wstring folder = m_path;
    co_await resume_background();
    if (!IsPlainFileName(name)) throw hresult_error(E_INVALIDARG);
    DWORD disposition = 0;
    switch (option) {
        case CreationCollisionOption::ReplaceExisting:
            disposition = CREATE_ALWAYS;
            break;
        case CreationCollisionOption::FailIfExists:
            disposition = CREATE_NEW;
            break;
        default:
            throw hresult_error(E_NOTIMPL);
    }
    std::wstring path = HalvotraWindows::JoinPath(folder, name);
    // CREATE_ALWAYS empties an existing file but keeps its attributes; a read-only one is refused.
    HalvotraWindows::UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                                                       nullptr));
    if (!file) throw_last_error();
    co_return StorageFile(std::move(path));
}

}  // namespace winrt::Windows::Storage
