/*
 * Implements the RNWinDocumentPicker methods. pick and saveDocuments read their arguments on the
 * calling thread, then hand the dialog work to the main thread through RunOnMainThread. There
 * PickOnUiThread or SaveOnUiThread shows the system open or save dialog, owned by
 * MainWindowHandle. Each picked file is copied into the picked-files application folder and
 * described to JavaScript; a save copies the first source URI's file to the place the user chose.
 * Each promise is settled by the main-thread routine (resolve, reject or its catch-all), or by the
 * caller when the handoff is refused.
 */
#include "modules/storage/picker/DocumentPickerModule.h"

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/AppFolders.h"
#include "common/FileCopy.h"
#include "common/FileSystem.h"
#include "common/GeneratedNames.h"
#include "common/Handles.h"
#include "common/PathName.h"
#include "common/PathText.h"
#include "common/Text.h"
#include "common/Trace.h"
#include "common/MainWindow.h"
#include "modules/storage/files/MimeTable.h"
#include "modules/storage/files/PathRules.h"
#include "platform/react/MainThread.h"
#include "platform/react/RejectFailure.h"
#include "platform/winrt/Error.h"

namespace HalvotraWindows {

using namespace Microsoft::ReactNative;

namespace {

using ArrayPromise = ReactPromise<JSValueArray>;
using Microsoft::WRL::ComPtr;

// Show returns this when the user closes a dialog without choosing; it maps to OPERATION_CANCELED
// rather than to the failure codes.
constexpr HRESULT kUserCancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);

// The item's file-system path; nothing for items that live outside the file system.
std::optional<std::wstring> FileSystemPath(IShellItem* item) {
    UniqueCoTaskMemText text;
    // A successful call that still hands back no text counts as no path too.
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, text.Put())) || !text) return std::nullopt;
    return std::wstring(text.Get());
}

std::wstring GetPickedFilesDir() {
    // Resolved once per pick, before the item loop, so every copy of one pick goes to the same
    // folder.
    return ResolveAppFolder({L"cache", L"picked-files"}, {L"picked-files"});
}

// How a copy's name ends: the picked file's own name without trailing dots and spaces, so that
// the copy's URL leads to it through every module (a plain path loses those characters).
std::wstring CopyNameEnd(std::wstring_view ownName) {
    // Example: for "report. . " the last kept character is the 't' at index 5, giving "report".
    // For a name of only dots and spaces, such as "..", the result is npos and the end is empty,
    // so the copy is named by its prefix and dash alone.
    const size_t kept = ownName.find_last_not_of(L". ");
    return std::wstring(ownName.substr(0, kept == std::wstring_view::npos ? 0 : kept + 1));
}

// Copies the picked file into the folder and describes it to JavaScript. A copy that fails is not
// reported: the element then names the picked file itself.
JSValue DescribePickedFile(const std::wstring& pickedPath, const std::wstring& folder) {
    // ownName is the last segment of the picked path. It is reported as "name" unchanged, trailing
    // dots included; only the copy's name drops them.
    const std::wstring ownName(NameAfterLastSeparator(pickedPath));
    // The copy is named by the GuidHex16 text, a dash and CopyNameEnd, e.g. "<prefix>-report.pdf"
    // for "report.pdf.".
    const std::wstring copyPath = JoinPath(folder, GuidHex16() + L"-" + CopyNameEnd(ownName));
    // A name that ends in '.' or ' ' (made by another program, or copied from a share) is reached
    // only through the long form: a plain path loses those characters and names another file.
    const HRESULT copied = CopyFileReplacing(LongPathForm(pickedPath), copyPath);
    // The HRESULT is traced as an unsigned code; chosen then falls back to pickedPath.
    if (FAILED(copied)) TraceCode("PickOnUiThread copy", static_cast<unsigned long>(copied));
    const std::wstring& chosen = SUCCEEDED(copied) ? copyPath : pickedPath;

    JSValueObject file;
    // uri follows chosen, whether copy or original. type is taken from the picked path, so both
    // branches report the same MIME text; nativeType receives the moved string, which holds the
    // same text as type.
    file["uri"] = PathToFileUri(chosen);
    file["name"] = WideToUtf8(ownName);
    std::string type = MimeTypeForPath(pickedPath);
    file["type"] = type;
    file["nativeType"] = std::move(type);
    // Size is read from the file that uri names, in long form for the same trailing-character
    // reason; when the query fails, the element has no size key.
    if (const auto entry = QueryEntry(LongPathForm(chosen)))
        file["size"] = static_cast<int64_t>(entry->size);
    return JSValue(std::move(file));
}

// Being noexcept with a catch-all, this turns any exception from check_hresult, the COM calls or
// the copying into a PICK_FAILED rejection, so none leaves the main thread's work item.
void PickOnUiThread(const ReactContext& context, bool allowMultiSelection,
                    const ArrayPromise& promise) noexcept {
    AssertMainThread(context);
    try {
        ComPtr<IFileOpenDialog> dialog;
        // Failing to create the dialog rejects with its own code, apart from PICK_FAILED.
        if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_PPV_ARGS(dialog.ReleaseAndGetAddressOf()))) ||
            !dialog) {
            promise.Reject("UNABLE_TO_OPEN_FILE_TYPE");
            return;
        }
        FILEOPENDIALOGOPTIONS options = 0;
        winrt::check_hresult(dialog->GetOptions(&options));
        // The dialog's current options are extended, not replaced: only file-system items that
        // exist can be chosen.
        options |= FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST;
        if (allowMultiSelection) options |= FOS_ALLOWMULTISELECT;
        winrt::check_hresult(dialog->SetOptions(options));

        // Show runs modally against the main window until the user closes the dialog.
        const HRESULT shown = dialog->Show(MainWindowHandle);
        if (shown == kUserCancelled) {
            promise.Reject(ReactError{"OPERATION_CANCELED", "User canceled document picker", {}});
            return;
        }
        ComPtr<IShellItemArray> items;
        // Any failure of Show other than a cancel, or a missing result array, rejects PICK_FAILED.
        // The || chain skips GetResults once Show has failed.
        if (FAILED(shown) || FAILED(dialog->GetResults(items.GetAddressOf())) || !items) {
            promise.Reject("PICK_FAILED");
            return;
        }

        const std::wstring folder = GetPickedFilesDir();
        DWORD count = 0;
        winrt::check_hresult(items->GetCount(&count));
        JSValueArray picked;
        // Items that cannot be fetched, or that have no file-system path, are skipped. The array
        // can therefore be shorter than count, or empty, and still resolve.
        for (DWORD index = 0; index < count; ++index) {
            ComPtr<IShellItem> item;
            const HRESULT got = items->GetItemAt(index, item.GetAddressOf());
            if (FAILED(got) || !item) {
                TraceCode("PickOnUiThread GetItemAt", static_cast<unsigned long>(got));
                continue;
            }
            const auto path = FileSystemPath(item.Get());
            if (!path) continue;
            picked.push_back(DescribePickedFile(*path, folder));
        }
        promise.Resolve(picked);
    } catch (...) {
        TraceCurrentException("PickOnUiThread");
        RejectFailure(promise, "PICK_FAILED", PlatformText::Word);
    }
}

// When source comes out empty, nothing is copied: the user's chosen path is resolved as it is.
void SaveOnUiThread(const ReactContext& context, const std::wstring& sourceUri,
                    const std::wstring& fileName, const ArrayPromise& promise) noexcept {
    AssertMainThread(context);
    try {
        const std::wstring source = FileUriToPath(sourceUri);
        ComPtr<IFileSaveDialog> dialog;
        if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_PPV_ARGS(dialog.ReleaseAndGetAddressOf()))) ||
            !dialog) {
            promise.Reject("SAVE_FAILED");
            return;
        }
        // A caller's fileName wins; otherwise the last segment of the source is suggested, and
        // with neither the dialog opens with no name.
        const std::wstring suggested =
            fileName.empty() ? std::wstring(NameAfterLastSeparator(source)) : fileName;
        if (!suggested.empty()) winrt::check_hresult(dialog->SetFileName(suggested.c_str()));

        const HRESULT shown = dialog->Show(MainWindowHandle);
        if (shown == kUserCancelled) {
            promise.Reject(ReactError{"OPERATION_CANCELED", "User canceled save", {}});
            return;
        }
        ComPtr<IShellItem> item;
        if (FAILED(shown) || FAILED(dialog->GetResult(item.GetAddressOf())) || !item) {
            promise.Reject("SAVE_FAILED");
            return;
        }
        const auto chosen = FileSystemPath(item.Get());
        // A source holding a NUL or naming a device names no file: the system would copy
        // something else.
        if (!chosen || (!source.empty() &&
                        (!NamesAFile(source) || FAILED(CopyFileReplacing(source, *chosen))))) {
            promise.Reject("SAVE_FAILED");
            return;
        }
        // A one-element array, matching the ArrayPromise type shared with pick.
        promise.Resolve(JSValueArray{JSValue(PathToFileUri(*chosen))});
    } catch (...) {
        TraceCurrentException("SaveOnUiThread");
        RejectFailure(promise, "SAVE_FAILED", PlatformText::Word);
    }
}

}  // namespace

// Initialize has to run before pick or saveDocuments, because both hand m_context to
// RunOnMainThread.
void RNWinDocumentPicker::RegisterMembers(ModuleRegistrar<RNWinDocumentPicker>& r) {
    r.Initializer(&RNWinDocumentPicker::Initialize);
    r.Method(L"pick", &RNWinDocumentPicker::pick);
    r.Method(L"saveDocuments", &RNWinDocumentPicker::saveDocuments);
}

void RNWinDocumentPicker::Initialize(const ReactContext& context) {
    m_context = context;
}

void RNWinDocumentPicker::pick(JSValue options, ArrayPromise promise) {
    // Read here on the calling thread; only this flag and the promise cross to the main thread.
    const bool allowMultiSelection = options["allowMultiSelection"].AsBoolean();
    // Without a dispatcher the promise goes unsettled with the dropped work and rejects as
    // destroyed.
    const Handoff handoff = RunOnMainThread(
        m_context, "RNWinDocumentPicker.pick", [context = m_context, allowMultiSelection, promise] {
            PickOnUiThread(context, allowMultiSelection, promise);
        });
    // Refused means the work was never queued, so this rejection is the only settlement.
    if (handoff == Handoff::Refused) promise.Reject("PICK_FAILED");
}

void RNWinDocumentPicker::saveDocuments(JSValue options, ArrayPromise promise) {
    // Both strings start empty. A missing or empty sourceUris leaves sourceUri empty, which
    // SaveOnUiThread treats as nothing to copy.
    std::wstring sourceUri;
    std::wstring fileName;
    try {
        if (const JSValueArray* uris = options["sourceUris"].TryGetArray(); uris && !uris->empty())
            sourceUri = Utf8ToWide(uris->front().AsString());
        if (const std::string* name = options["fileName"].TryGetString())
            fileName = Utf8ToWide(*name);
    } catch (...) {
        // Whatever was read before the failure is used.
        TraceCurrentException("RNWinDocumentPicker.saveDocuments options");
    }
    const Handoff handoff = RunOnMainThread(
        m_context, "RNWinDocumentPicker.saveDocuments",
        [context = m_context, sourceUri = std::move(sourceUri), fileName = std::move(fileName),
         promise] { SaveOnUiThread(context, sourceUri, fileName, promise); });
    if (handoff == Handoff::Refused) promise.Reject("SAVE_FAILED");
}

HALVOTRA_MODULE_REGISTRATION(RNWinDocumentPicker);

}  // namespace HalvotraWindows
