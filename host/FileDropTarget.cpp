/*
 * Brings files dropped on the main window to JavaScript through an OLE drop target registered on
 * that window. DragEnter asks once whether the data object offers a CF_HDROP file list and keeps
 * the answer in m_accept, which DragOver, DragLeave and Drop then read. On Drop, the list's global
 * memory is locked and parsed by ReadDropFileList. Each path becomes an object with its path,
 * name, size and directory flag, raised through fileDropSource. RNWinDragDrop binds both
 * process-wide sources to itself in Initialize and forwards their values as its fileDrop and
 * dragState events.
 */
#include "host/FileDropTarget.h"

#include <shellapi.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "common/FileSystem.h"
#include "common/Handles.h"
#include "common/Trace.h"
#include "common/PathName.h"
#include "common/Text.h"
#include "host/DropFileList.h"

namespace HalvotraWindows {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueArray;
using Microsoft::ReactNative::JSValueObject;
using Microsoft::ReactNative::ModuleRegistrar;
using Microsoft::ReactNative::ReactContext;

namespace {

// Bound to the module object initialised last.
EventSource<JSValueArray> fileDropSource("fileDrop");
EventSource<bool> dragStateSource("dragState");

// The target registered for the main window. The registration is never revoked, so the target
// lives as long as the process; touched only on the thread that registers it.
Microsoft::WRL::ComPtr<FileDropTarget> registeredDropTarget;

// The one format used by both DragEnter's query and ReadDroppedPaths' request: a file list in
// global memory, content aspect, index -1 for all of it.
FORMATETC FileListFormat() noexcept {
    return FORMATETC{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// Ties the header size the byte reader skips to the system's DROPFILES struct, so the two cannot
// drift apart.
static_assert(sizeof(DROPFILES) == kDropFilesHeaderBytes);

// An entry of a narrow file list, converted from the ANSI code page as DragQueryFileW does.
std::wstring AnsiEntryToWide(std::string_view entry) {
    // MultiByteToWideChar takes an int count, so an entry longer than INT_MAX gives an empty
    // string, which the list reader leaves out.
    if (entry.size() > static_cast<size_t>(INT_MAX)) return {};
    const int count = static_cast<int>(entry.size());
    // With no buffer the call returns only the UTF-16 length needed; 0 means failure and leaves an
    // empty path, which is also dropped.
    const int wide = MultiByteToWideChar(CP_ACP, 0, entry.data(), count, nullptr, 0);
    std::wstring path(wide > 0 ? static_cast<size_t>(wide) : 0, L'\0');
    if (wide > 0) MultiByteToWideChar(CP_ACP, 0, entry.data(), count, path.data(), wide);
    return path;
}

// Gives no paths when the object refuses the format, hands over something other than global
// memory, or the memory cannot be locked. An out-of-memory while reading is traced and also gives
// none.
std::vector<std::wstring> ReadDroppedPaths(IDataObject* data) noexcept {
    std::vector<std::wstring> paths;
    FORMATETC format = FileListFormat();
    STGMEDIUM filled{};
    if (data->GetData(&format, &filled) != S_OK) return paths;
    const UniqueStgMedium medium(filled);
    // Only global memory can be read as a file list; another medium would be misread as one.
    if (filled.tymed != TYMED_HGLOBAL || !filled.hGlobal) return paths;
    const UniqueGlobalLock block = ScopedGlobalLock(filled.hGlobal);
    if (!block) return paths;
    try {
        // GlobalSize is the allocation's size, which may exceed the list written into it; the
        // reader stops at the empty entry that closes the list.
        paths = ReadDropFileList(block.Get(), GlobalSize(filled.hGlobal), AnsiEntryToWide);
    } catch (const std::bad_alloc&) {
        TraceCurrentException("ReadDroppedPaths");
        paths.clear();
    }
    return paths;
}

// A path whose attributes cannot be read still appears, with size 0 and isDirectory false. A
// directory always reports size 0.
JSValueObject DropEntry(const std::wstring& path) {
    JSValueObject entry;
    entry["path"] = WideToUtf8(path);
    entry["name"] = WideToUtf8(NameAfterLastSeparator(path));
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    bool isDirectory = false;
    double size = 0;
    // The long form reaches names that end in '.' or ' ', which a plain path loses.
    if (GetFileAttributesExW(LongPathForm(path).c_str(), GetFileExInfoStandard, &attributes)) {
        isDirectory = (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A double holds every file size up to 2^53 bytes exactly.
        if (!isDirectory)
            size =
                static_cast<double>(JoinHalves(attributes.nFileSizeHigh, attributes.nFileSizeLow));
    }
    entry["size"] = size;
    entry["isDirectory"] = isDirectory;
    return entry;
}

}  // namespace

// OleInitialize must run on this thread before RegisterDragDrop. Its result is not checked, so a
// thread already initialised still registers.
void RegisterFileDropTarget(HWND window) noexcept {
    if (!window) return;
    OleInitialize(nullptr);
    Microsoft::WRL::ComPtr<FileDropTarget> target =
        AdoptComReference(new (std::nothrow) FileDropTarget());
    if (!target) return;
    const HRESULT registered = RegisterDragDrop(window, target.Get());
    if (FAILED(registered)) {
        TraceCode("RegisterFileDropTarget", static_cast<unsigned long>(registered));
        return;
    }
    // Kept here so one reference to the target stays on this side for the life of the process.
    registeredDropTarget = std::move(target);
}

// Only an accepted drag raises dragState true, so rejected drags stay silent to JavaScript. COPY
// is the only effect ever offered.
HRESULT STDMETHODCALLTYPE FileDropTarget::DragEnter(IDataObject* data, DWORD, POINTL,
                                                    DWORD* effect) noexcept {
    FORMATETC format = FileListFormat();
    m_accept = data && data->QueryGetData(&format) == S_OK;
    if (effect) *effect = m_accept ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    if (m_accept) EmitDragState(true);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FileDropTarget::DragOver(DWORD, POINTL, DWORD* effect) noexcept {
    if (effect) *effect = m_accept ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
}

// Raises false only when DragEnter raised true, keeping true and false paired, then resets
// m_accept for the next drag.
HRESULT STDMETHODCALLTYPE FileDropTarget::DragLeave() noexcept {
    if (m_accept) EmitDragState(false);
    m_accept = false;
    return S_OK;
}

// The drag state ends before the data is read, so JavaScript sees false even when the drop yields
// no paths. The data is read whatever DragEnter decided. The effect stays NONE unless at least one
// path was read.
HRESULT STDMETHODCALLTYPE FileDropTarget::Drop(IDataObject* data, DWORD, POINTL,
                                               DWORD* effect) noexcept {
    if (effect) *effect = DROPEFFECT_NONE;
    if (m_accept) EmitDragState(false);
    m_accept = false;
    if (!data) return S_OK;
    std::vector<std::wstring> paths = ReadDroppedPaths(data);
    if (!paths.empty()) {
        if (effect) *effect = DROPEFFECT_COPY;
        EmitFileDrop(std::move(paths));
    }
    return S_OK;
}

FileDropSink CopyFileDropSink() {
    return fileDropSource.Copy();
}

DragStateSink CopyDragStateSink() {
    return dragStateSource.Copy();
}

void EmitDragState(bool over) noexcept {
    dragStateSource.Raise(over);
}

void EmitFileDrop(std::vector<std::wstring> paths) noexcept {
    // Entries are all built before anything is raised, so an exception from any DropEntry is
    // traced and nothing from this drop reaches JavaScript.
    try {
        // Nobody to tell: the entries, a file-system query each, are not worth making.
        if (!fileDropSource.IsBound()) return;
        JSValueArray entries;
        entries.reserve(paths.size());
        for (const std::wstring& path : paths) entries.push_back(DropEntry(path));
        fileDropSource.Raise(std::move(entries));
    } catch (...) {
        TraceCurrentException("fileDrop entries");
    }
}

void RNWinDragDrop::RegisterMembers(ModuleRegistrar<RNWinDragDrop>& r) {
    r.Initializer(&RNWinDragDrop::Initialize);
    r.Method(L"addListener", &RNWinDragDrop::addListener);
    r.Method(L"removeListeners", &RNWinDragDrop::removeListeners);
    r.Event(L"fileDrop", &RNWinDragDrop::fileDrop);
    r.Event(L"dragState", &RNWinDragDrop::dragState);
}

// Binds both process-wide sources to this object through weak_from_this, so neither source owns
// the module. The returned revokers are kept as members.
void RNWinDragDrop::Initialize(const ReactContext& context) {
    m_context = context;
    m_fileDrop = fileDropSource.Bind(weak_from_this(), &RNWinDragDrop::ForwardFileDrop);
    m_dragState = dragStateSource.Bind(weak_from_this(), &RNWinDragDrop::ForwardDragState);
}

// Both methods do nothing: events are raised whether or not JavaScript added listeners.
void RNWinDragDrop::addListener(std::string) {}

void RNWinDragDrop::removeListeners(double) {}

void RNWinDragDrop::ForwardFileDrop(JSValueArray entries) {
    // Raised only when the event has a callback; otherwise the entries are discarded.
    if (fileDrop) fileDrop(std::move(entries));
}

void RNWinDragDrop::ForwardDragState(bool over) {
    // The drag state reaches JavaScript as an object { over: bool }, not as a bare boolean.
    if (dragState) dragState(JSValueObject{{"over", JSValue(over)}});
}

HALVOTRA_MODULE_REGISTRATION(RNWinDragDrop);

}  // namespace HalvotraWindows
