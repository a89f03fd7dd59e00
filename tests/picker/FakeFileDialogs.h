/*
 * Lets a test run code that creates the system's file dialogs against a script instead of real UI.
 * ScopedDialogClass registers a FakeDialogFactory for a class id, and each CreateInstance that
 * passes the script's createResult builds a new dialog holding the same DialogScript through a
 * shared_ptr. Each dialog method returns the result its script names and writes what it was given
 * back into that script, so a test sets the script before the call and reads it afterwards.
 * GetResults and GetResult turn the script's ChosenItems into shell items through MakeShellItem:
 * either a FakeShellItem or a system item built from the path.
 */
#pragma once
// Stand-ins for the system's file open and save dialogs. A test registers their class objects in
// its own apartment (ScopedDialogClass), so production code that calls CoCreateInstance for
// CLSID_FileOpenDialog / CLSID_FileSaveDialog gets a dialog that follows a script: which step
// fails, what Show returns, which items were "chosen". The dialog records what it was told.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ComObject.h"
#include "common/Handles.h"

namespace HalvotraWindows::Testing {

// One chosen item: a file-system path, or an item that has none (a library, a virtual folder).
struct ChosenItem {
    // Text that GetDisplayName returns for every SIGDN kind it is asked for, and the path a system
    // item is built from.
    std::wstring path;
    // When false, only a SIGDN_FILESYSPATH request fails (with E_INVALIDARG); other kinds still
    // return path.
    bool hasFileSystemPath = true;
    // A shell item the system makes from the path (SHSimpleIDListFromPath) rather than our fake.
    bool realShellItem = false;
};

// The factory and every dialog it makes share one instance, so tests reset it with *script =
// DialogScript{} rather than replacing the shared_ptr, which would cut the link to the registered
// factory.
struct DialogScript {
    // What each step returns.
    HRESULT createResult = S_OK;
    // A failure here is returned after GetOptions has already written the options, so the caller
    // gets a value along with the error.
    HRESULT getOptionsResult = S_OK;
    // On failure SetOptions records nothing, leaving options empty.
    HRESULT setOptionsResult = S_OK;
    // On failure SetFileName records nothing, leaving fileName empty.
    HRESULT setFileNameResult = S_OK;
    // Returned by Show after it has counted the call and recorded the owner, so a failing Show
    // still shows up as shown == 1.
    HRESULT showResult = S_OK;
    // Checked first by GetResults and GetResult, before items are looked at.
    HRESULT getResultsResult = S_OK;  // GetResults (open) and GetResult (save)
    // Reported by GetOptions until a SetOptions succeeds; the picker tests repeat this value as
    // kInitialOptions.
    FILEOPENDIALOGOPTIONS initialOptions = FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
    // GetResults wraps all of these in order; GetResult uses only the first and returns
    // E_UNEXPECTED when the list is empty.
    std::vector<ChosenItem> items;

    // What the dialog was told.
    int created = 0;
    // Thread id taken in the last successful CreateInstance; a failed create leaves it unchanged.
    DWORD createdOnThread = 0;
    int shown = 0;
    // Empty means SetOptions was never called or failed; holds the last value a successful
    // SetOptions received.
    std::optional<FILEOPENDIALOGOPTIONS> options;
    // Set by every Show call, whatever showResult is.
    std::optional<HWND> owner;
    // A null name passed to SetFileName is recorded as an empty string, so a call with null is
    // still distinguishable from no call.
    std::optional<std::wstring> fileName;
};

namespace detail {

// The text goes into CoTaskMemAlloc memory because a GetDisplayName caller frees it with
// CoTaskMemFree. The byte count includes the terminator: "ab" takes 3 wide characters, so 6 bytes
// are allocated and copied.
inline HRESULT CopyText(const std::wstring& text, LPWSTR* out) {
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*out == nullptr) return E_OUTOFMEMORY;
    memcpy(*out, text.c_str(), bytes);
    return S_OK;
}

// Only GetDisplayName does any work; every other method reports E_NOTIMPL.
class FakeShellItem final : public ComObject<IShellItem> {
public:
    explicit FakeShellItem(ChosenItem item) : m_item(std::move(item)) {}

    HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx*, REFGUID, REFIID, void**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetParent(IShellItem**) override { return E_NOTIMPL; }
    // *name is cleared first so a failed call never leaves the caller holding an old pointer.
    HRESULT STDMETHODCALLTYPE GetDisplayName(SIGDN kind, LPWSTR* name) override {
        *name = nullptr;
        if (kind == SIGDN_FILESYSPATH && !m_item.hasFileSystemPath) return E_INVALIDARG;
        return CopyText(m_item.path, name);
    }
    HRESULT STDMETHODCALLTYPE GetAttributes(SFGAOF, SFGAOF*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Compare(IShellItem*, SICHINTF, int*) override { return E_NOTIMPL; }

private:
    ChosenItem m_item;
};

// A shell item the system makes from a path that need not exist yet.
inline IShellItem* RealShellItem(const std::wstring& path) {
    // The ID list is freed by its owner when the function leaves, whether it returns or throws.
    const UniqueCoTaskMem<ITEMIDLIST_ABSOLUTE> pidl(SHSimpleIDListFromPath(path.c_str()));
    // Failures throw instead of returning null, because GetItemAt and GetResult report S_OK for
    // whatever this hands back.
    if (!pidl) throw std::runtime_error("SHSimpleIDListFromPath failed");
    IShellItem* item = nullptr;
    const HRESULT hr =
        SHCreateItemFromIDList(pidl.Get(), IID_IShellItem, reinterpret_cast<void**>(&item));
    if (FAILED(hr)) throw std::runtime_error("SHCreateItemFromIDList failed");
    return item;
}

// Builds a new item on every call, so repeated GetItemAt or GetResult calls for one entry give
// separate objects.
inline IShellItem* MakeShellItem(const ChosenItem& item) {
    if (item.realShellItem) return RealShellItem(item.path);
    return new FakeShellItem(item);
}

// Holds its own copy of the items taken when GetResults ran, so later edits to the script do not
// change an array already handed out.
class FakeShellItemArray final : public ComObject<IShellItemArray> {
public:
    explicit FakeShellItemArray(std::vector<ChosenItem> items) : m_items(std::move(items)) {}

    HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx*, REFGUID, REFIID, void**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetPropertyStore(GETPROPERTYSTOREFLAGS, REFIID, void**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetPropertyDescriptionList(REFPROPERTYKEY, REFIID, void**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetAttributes(SIATTRIBFLAGS, SFGAOF, SFGAOF*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
        *count = static_cast<DWORD>(m_items.size());
        return S_OK;
    }
    // An index at or past the count fails with E_INVALIDARG and a null item. For example, with 3
    // items, index 3 fails.
    HRESULT STDMETHODCALLTYPE GetItemAt(DWORD index, IShellItem** item) override {
        *item = nullptr;
        if (index >= m_items.size()) return E_INVALIDARG;
        *item = MakeShellItem(m_items[index]);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumItems(IEnumShellItems**) override { return E_NOTIMPL; }

private:
    std::vector<ChosenItem> m_items;
};

// Everything IFileDialog has; the calls the script knows about follow it, the rest are E_NOTIMPL.
template <class Interface>
class FakeFileDialogBase : public ComObject<Interface> {
public:
    explicit FakeFileDialogBase(std::shared_ptr<DialogScript> script)
        : m_script(std::move(script)) {}

    // Counts and records before returning the scripted result, so tests can tell a failure before
    // Show (shown == 0) from one at or after it (shown == 1).
    HRESULT STDMETHODCALLTYPE Show(HWND owner) override {
        ++m_script->shown;
        m_script->owner = owner;
        return m_script->showResult;
    }
    HRESULT STDMETHODCALLTYPE SetFileTypes(UINT, const COMDLG_FILTERSPEC*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetFileTypeIndex(UINT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFileTypeIndex(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Advise(IFileDialogEvents*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
    // A success stores the full value given, without merging it with what GetOptions reported.
    HRESULT STDMETHODCALLTYPE SetOptions(FILEOPENDIALOGOPTIONS options) override {
        if (FAILED(m_script->setOptionsResult)) return m_script->setOptionsResult;
        m_script->options = options;
        return S_OK;
    }
    // Gives the value from the last successful SetOptions, or initialOptions when there is none.
    HRESULT STDMETHODCALLTYPE GetOptions(FILEOPENDIALOGOPTIONS* options) override {
        *options = m_script->options.value_or(m_script->initialOptions);
        return m_script->getOptionsResult;
    }
    HRESULT STDMETHODCALLTYPE SetDefaultFolder(IShellItem*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetFolder(IShellItem*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFolder(IShellItem**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentSelection(IShellItem**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetFileName(LPCWSTR name) override {
        if (FAILED(m_script->setFileNameResult)) return m_script->setFileNameResult;
        m_script->fileName = name ? name : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFileName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTitle(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOkButtonLabel(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetFileNameLabel(LPCWSTR) override { return E_NOTIMPL; }
    // Used for the save dialog's single result. The first scripted item is wrapped anew on each
    // call.
    HRESULT STDMETHODCALLTYPE GetResult(IShellItem** item) override {
        *item = nullptr;
        if (FAILED(m_script->getResultsResult)) return m_script->getResultsResult;
        if (m_script->items.empty()) return E_UNEXPECTED;
        *item = MakeShellItem(m_script->items.front());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddPlace(IShellItem*, FDAP) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDefaultExtension(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Close(HRESULT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetClientGuid(REFGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ClearClientData() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetFilter(IShellItemFilter*) override { return E_NOTIMPL; }

protected:
    // Protected so FakeOpenDialog::GetResults can read the same script.
    std::shared_ptr<DialogScript> m_script;
};

class FakeOpenDialog final : public FakeFileDialogBase<IFileOpenDialog> {
public:
    using FakeFileDialogBase::FakeFileDialogBase;

    // Unlike GetResult, an empty item list is not an error here: it yields an empty array and
    // S_OK.
    HRESULT STDMETHODCALLTYPE GetResults(IShellItemArray** items) override {
        *items = nullptr;
        if (FAILED(m_script->getResultsResult)) return m_script->getResultsResult;
        *items = new FakeShellItemArray(m_script->items);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSelectedItems(IShellItemArray**) override { return E_NOTIMPL; }
};

// Adds only the save-specific methods, all E_NOTIMPL. Its chosen item comes from the inherited
// GetResult.
class FakeSaveDialog final : public FakeFileDialogBase<IFileSaveDialog> {
public:
    using FakeFileDialogBase::FakeFileDialogBase;

    HRESULT STDMETHODCALLTYPE SetSaveAsItem(IShellItem*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetProperties(IPropertyStore*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetCollectedProperties(IPropertyDescriptionList*, WINBOOL) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetProperties(IPropertyStore**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ApplyProperties(IShellItem*, IPropertyStore*, HWND,
                                              IFileOperationProgressSink*) override {
        return E_NOTIMPL;
    }
};

template <class Dialog>
class FakeDialogFactory final : public ComObject<IClassFactory> {
public:
    explicit FakeDialogFactory(std::shared_ptr<DialogScript> script)
        : m_script(std::move(script)) {}

    // Aggregation is refused first. A scripted create failure returns before created and
    // createdOnThread change, so a failed create counts as 0. The new dialog answers for the
    // requested iid through QueryInterface, and the caller gets whatever that returns.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        if (FAILED(m_script->createResult)) return m_script->createResult;
        ++m_script->created;
        m_script->createdOnThread = GetCurrentThreadId();
        return MakeComObject<Dialog>(m_script)->QueryInterface(iid, out);
    }
    // Has no effect on the registration's lifetime; the cookie held by ScopedDialogClass decides
    // that.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    std::shared_ptr<DialogScript> m_script;
};

}  // namespace detail

// Registers a scripted dialog class for this thread's apartment while it lives.
template <class Dialog>
class ScopedDialogClass {
public:
    // REGCLS_MULTIPLEUSE lets this one registration serve every CoCreateInstance for clsid while
    // the object lives. COM keeps its own reference to the factory, so the local smart pointer may
    // go out of scope. Failure throws, so a half-registered object never exists.
    ScopedDialogClass(REFCLSID clsid, std::shared_ptr<DialogScript> script) {
        const auto factory = MakeComObject<detail::FakeDialogFactory<Dialog>>(std::move(script));
        const HRESULT hr = CoRegisterClassObject(clsid, factory.Get(), CLSCTX_INPROC_SERVER,
                                                 REGCLS_MULTIPLEUSE, &m_cookie);
        if (FAILED(hr)) throw std::runtime_error("CoRegisterClassObject failed");
    }
    // Copying would leave two owners revoking one cookie.
    ScopedDialogClass(const ScopedDialogClass&) = delete;
    ScopedDialogClass& operator=(const ScopedDialogClass&) = delete;
    // Revoking ends the registration, so later creations for clsid no longer reach this script.
    ~ScopedDialogClass() { CoRevokeClassObject(m_cookie); }

private:
    // Cookie from CoRegisterClassObject, needed to revoke exactly this registration.
    DWORD m_cookie = 0;
};

using FakeOpenDialog = detail::FakeOpenDialog;
using FakeSaveDialog = detail::FakeSaveDialog;

}  // namespace HalvotraWindows::Testing
