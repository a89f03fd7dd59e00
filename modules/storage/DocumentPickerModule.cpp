/*
 * Lets JavaScript choose files to open, or a place to save one, through the system's file dialogs.
 * pick and saveDocuments read their options on the calling thread and post the work to the UI
 * dispatcher. There, PickOnUiThread or SaveOnUiThread shows a dialog owned by the main window and
 * settles the promise. Each picked file is copied into a cache folder and described by URI, name,
 * MIME type and size; saving copies the first source URI to the chosen path. ComRef releases each
 * dialog's COM references on every return, including exceptions.
 */
#include "modules/storage/DocumentPickerModule.h"

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/AppFolders.h"
#include "common/FileCopy.h"
#include "common/GeneratedNames.h"
#include "common/Text.h"
#include "host/MainWindow.h"
#include "modules/storage/MimeTable.h"
#include "modules/storage/PathRules.h"
#include "platform/winrt/Error.h"

namespace HalvotraWindows {

using namespace Microsoft::ReactNative;

namespace {

using ArrayPromise = ReactPromise<JSValueArray>;

// Show returns exactly this value when the user dismisses the dialog; any other failing HRESULT
// takes the failure branch instead.
constexpr HRESULT kUserCancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);

// Owns one COM reference.
template <class T>
class ComRef {
public:
    ComRef() noexcept = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (m_ptr) m_ptr->Release();
    }
    T* operator->() const noexcept { return m_ptr; }
    T* Get() const noexcept { return m_ptr; }
    // Releases any reference already held before handing out the slot, so reusing a ComRef for a
    // second out-parameter does not leak; the slot reads null until the callee fills it.
    T** Put() noexcept {
        if (m_ptr) m_ptr->Release();
        m_ptr = nullptr;
        return &m_ptr;
    }
    // The void** form that CoCreateInstance's out-parameter needs.
    void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }
    explicit operator bool() const noexcept { return m_ptr != nullptr; }

private:
    T* m_ptr = nullptr;
};

// The text after the last '\' or '/'.
std::wstring LastComponent(const std::wstring& path) {
    // For example "C:\docs\a.txt" gives "a.txt", a path with no separator comes back whole, and
    // one ending in a separator gives empty text.
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

// The item's file-system path; nothing for items that live outside the file system.
std::optional<std::wstring> FileSystemPath(IShellItem* item) {
    PWSTR text = nullptr;
    const HRESULT hr = item->GetDisplayName(SIGDN_FILESYSPATH, &text);
    // SIGDN_FILESYSPATH fails for items outside the file system; the buffer is freed on this path
    // as well as on success.
    if (FAILED(hr) || text == nullptr) {
        CoTaskMemFree(text);
        return std::nullopt;
    }
    std::wstring path(text);
    CoTaskMemFree(text);
    return path;
}

std::optional<int64_t> FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    // Joins the two 32-bit halves: a high part of 1 and a low part of 0 give 4294967296 bytes.
    // nullopt when the attributes cannot be read, and the caller then leaves out "size".
    return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                                data.nFileSizeLow);
}

std::wstring GetPickedFilesDir() {
    return ResolveAppFolder({L"cache", L"picked-files"}, {L"picked-files"});
}

// Copies the picked file into the folder and describes it to JavaScript. A copy that fails is not
// reported: the element then names the picked file itself.
JSValue DescribePickedFile(const std::wstring& pickedPath, const std::wstring& folder) {
    const std::wstring ownName = LastComponent(pickedPath);
    // The copy is named with a generated prefix, a dash and the picked file's own name, for
    // example "<prefix>-report.pdf". It replaces any file already at that path.
    const std::wstring copyPath = JoinPath(folder, GuidHex16() + L"-" + ownName);
    const std::wstring& chosen =
        SUCCEEDED(CopyFileReplacing(pickedPath, copyPath)) ? copyPath : pickedPath;

    JSValueObject file;
    file["uri"] = PathToFileUri(chosen);
    // "name" is always the picked file's own name, even when "uri" points to the copy.
    file["name"] = WideToUtf8(ownName);
    // The MIME type comes from the picked path, and "type" and "nativeType" carry the same value.
    std::string type = MimeTypeForPath(pickedPath);
    file["type"] = type;
    file["nativeType"] = std::move(type);
    // The size is read from whichever file "uri" names.
    if (const auto size = FileSize(chosen)) file["size"] = *size;
    return JSValue(std::move(file));
}

void PickOnUiThread(bool allowMultiSelection, const ArrayPromise& promise) noexcept {
    // Any exception, including failed check_hresult calls, ends in the catch below as PICK_FAILED,
    // so the promise is always settled here.
    try {
        ComRef<IFileOpenDialog> dialog;
        if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IFileOpenDialog, dialog.PutVoid())) ||
            !dialog) {
            promise.Reject("UNABLE_TO_OPEN_FILE_TYPE");
            return;
        }
        FILEOPENDIALOGOPTIONS options = 0;
        winrt::check_hresult(dialog->GetOptions(&options));
        // Keeps the dialog's default options and adds to them; forcing file-system items is what
        // lets FileSystemPath succeed for the chosen entries.
        options |= FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST;
        if (allowMultiSelection) options |= FOS_ALLOWMULTISELECT;
        winrt::check_hresult(dialog->SetOptions(options));

        // Modal to the main window; this call returns only once the dialog has closed.
        const HRESULT shown = dialog->Show(MainWindowHandle);
        if (shown == kUserCancelled) {
            promise.Reject(ReactError{"OPERATION_CANCELED", "User canceled document picker", {}});
            return;
        }
        ComRef<IShellItemArray> items;
        if (FAILED(shown) || FAILED(dialog->GetResults(items.Put())) || !items) {
            promise.Reject("PICK_FAILED");
            return;
        }

        // Resolved only after the user has chosen files.
        const std::wstring folder = GetPickedFilesDir();
        DWORD count = 0;
        winrt::check_hresult(items->GetCount(&count));
        JSValueArray picked;
        for (DWORD index = 0; index < count; ++index) {
            ComRef<IShellItem> item;
            // Items that cannot be fetched, or that have no file-system path, are skipped
            // silently, so the array can be shorter than the selection, or even empty.
            if (FAILED(items->GetItemAt(index, item.Put())) || !item) continue;
            const auto path = FileSystemPath(item.Get());
            if (!path) continue;
            picked.push_back(DescribePickedFile(*path, folder));
        }
        // Resolves even when the array is empty.
        promise.Resolve(picked);
    } catch (...) {
        promise.Reject("PICK_FAILED");
    }
}

void SaveOnUiThread(const std::wstring& sourceUri, const std::wstring& fileName,
                    const ArrayPromise& promise) noexcept {
    try {
        // When no source URI was given, source is empty: the dialog still runs, nothing is copied,
        // and the chosen path is still returned.
        const std::wstring source = FileUriToPath(sourceUri);
        ComRef<IFileSaveDialog> dialog;
        if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IFileSaveDialog, dialog.PutVoid())) ||
            !dialog) {
            promise.Reject("SAVE_FAILED");
            return;
        }
        // The suggested name is fileName, or else the source's last component: a source of
        // "C:\cache\a.png" with no fileName suggests "a.png". When both are empty, no name is set.
        const std::wstring suggested = fileName.empty() ? LastComponent(source) : fileName;
        if (!suggested.empty()) winrt::check_hresult(dialog->SetFileName(suggested.c_str()));

        const HRESULT shown = dialog->Show(MainWindowHandle);
        if (shown == kUserCancelled) {
            promise.Reject(ReactError{"OPERATION_CANCELED", "User canceled save", {}});
            return;
        }
        ComRef<IShellItem> item;
        if (FAILED(shown) || FAILED(dialog->GetResult(item.Put())) || !item) {
            promise.Reject("SAVE_FAILED");
            return;
        }
        const auto chosen = FileSystemPath(item.Get());
        // Copies over any file already at the chosen path; an empty source skips the copy.
        if (!chosen || (!source.empty() && FAILED(CopyFileReplacing(source, *chosen)))) {
            promise.Reject("SAVE_FAILED");
            return;
        }
        // A one-element array holding the saved file's URI.
        promise.Resolve(JSValueArray{JSValue(PathToFileUri(*chosen))});
    } catch (...) {
        promise.Reject("SAVE_FAILED");
    }
}

}  // namespace

void RNWinDocumentPicker::RegisterMembers(ModuleRegistrar<RNWinDocumentPicker>& r) {
    r.Initializer(&RNWinDocumentPicker::Initialize);
    r.Method(L"pick", &RNWinDocumentPicker::pick);
    r.Method(L"saveDocuments", &RNWinDocumentPicker::saveDocuments);
}

void RNWinDocumentPicker::Initialize(const ReactContext& context) {
    // Stored so that each call can take the UI dispatcher from it.
    m_context = context;
}

void RNWinDocumentPicker::pick(JSValue options, ArrayPromise promise) {
    // Only this option is read; the rest of options is ignored.
    const bool allowMultiSelection = options["allowMultiSelection"].AsBoolean();
    // Without a dispatcher nothing is posted; the dropped promise rejects on its own.
    const ReactDispatcher dispatcher = m_context.UIDispatcher();
    if (!dispatcher) return;
    try {
        // The promise is captured by value, and the posted work settles it later. If Post itself
        // throws, the promise is rejected here.
        dispatcher.Post(
            [allowMultiSelection, promise] { PickOnUiThread(allowMultiSelection, promise); });
    } catch (...) {
        promise.Reject("PICK_FAILED");
    }
}

void RNWinDocumentPicker::saveDocuments(JSValue options, ArrayPromise promise) {
    std::wstring sourceUri;
    std::wstring fileName;
    // Only the first source URI is used. A fileName that is not a string is ignored, and an empty
    // array leaves sourceUri empty.
    try {
        if (const JSValueArray* uris = options["sourceUris"].TryGetArray(); uris && !uris->empty())
            sourceUri = Utf8ToWide(uris->front().AsString());
        if (const std::string* name = options["fileName"].TryGetString())
            fileName = Utf8ToWide(*name);
    } catch (...) {
        // Whatever was read before the failure is used.
    }
    const ReactDispatcher dispatcher = m_context.UIDispatcher();
    // As in pick: without a dispatcher nothing is posted.
    if (!dispatcher) return;
    try {
        // The strings move into the posted work, because this frame is gone by the time it runs.
        dispatcher.Post([sourceUri = std::move(sourceUri), fileName = std::move(fileName),
                         promise] { SaveOnUiThread(sourceUri, fileName, promise); });
    } catch (...) {
        promise.Reject("SAVE_FAILED");
    }
}

HALVOTRA_MODULE_REGISTRATION(RNWinDocumentPicker);

}  // namespace HalvotraWindows
