#include "host/FileDropTarget.h"

#include <shellapi.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "common/FileSystem.h"
#include "common/Handles.h"
#include "common/Trace.h"
#include "common/PathName.h"
#include "common/Text.h"

namespace HalvotraWindows {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueArray;
using Microsoft::ReactNative::JSValueObject;
using Microsoft::ReactNative::ModuleRegistrar;
using Microsoft::ReactNative::ReactContext;

namespace {

std::mutex dropSinkMutex;
FileDropSink fileDropSink;
DragStateSink dragStateSink;
RNWinDragDrop* currentDragDropModule = nullptr;

// The target registered for the main window. The registration is never revoked, so the target
// lives as long as the process; touched only on the thread that registers it.
Microsoft::WRL::ComPtr<FileDropTarget> registeredDropTarget;

FORMATETC FileListFormat() noexcept {
    return FORMATETC{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// Reads a DROPFILES block in one pass. DragQueryFileW walks the list from its start for every
// index, which freezes the window for seconds on a drop of tens of thousands of files; it also
// trusts the block, which comes from another program. Nothing is read outside the block: a list
// that does not end with its empty entry inside it gives no path at all. Entries of a narrow list
// are converted from the ANSI code page, as DragQueryFileW does.
std::vector<std::wstring> ParseFileList(const void* block, SIZE_T size) {
    std::vector<std::wstring> paths;
    if (size < sizeof(DROPFILES)) return paths;
    DROPFILES header;
    memcpy(&header, block, sizeof header);
    if (header.pFiles >= size) return paths;
    const auto* bytes = static_cast<const unsigned char*>(block);
    const size_t unit = header.fWide ? sizeof(wchar_t) : 1;
    size_t entryStart = header.pFiles;
    for (size_t at = header.pFiles; at + unit <= size; at += unit) {
        const bool nul = unit == 1 ? bytes[at] == 0 : (bytes[at] | bytes[at + 1]) == 0;
        if (!nul) continue;
        if (at == entryStart) return paths;  // the closing empty entry
        const size_t length = (at - entryStart) / unit;
        std::wstring path;
        if (header.fWide) {
            path.resize(length);
            memcpy(path.data(), bytes + entryStart, length * sizeof(wchar_t));
        } else if (length <= static_cast<size_t>(INT_MAX)) {
            const auto* narrow = reinterpret_cast<const char*>(bytes + entryStart);
            const int count = static_cast<int>(length);
            const int wide = MultiByteToWideChar(CP_ACP, 0, narrow, count, nullptr, 0);
            path.resize(wide > 0 ? static_cast<size_t>(wide) : 0);
            if (wide > 0) MultiByteToWideChar(CP_ACP, 0, narrow, count, path.data(), wide);
        }
        if (!path.empty()) paths.push_back(std::move(path));
        entryStart = at + unit;
    }
    paths.clear();
    return paths;
}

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
        paths = ParseFileList(block.Get(), GlobalSize(filled.hGlobal));
    } catch (const std::bad_alloc&) {
        TraceCurrentException("ReadDroppedPaths");
        paths.clear();
    }
    return paths;
}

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
        if (!isDirectory)
            size =
                static_cast<double>(JoinHalves(attributes.nFileSizeHigh, attributes.nFileSizeLow));
    }
    entry["size"] = size;
    entry["isDirectory"] = isDirectory;
    return entry;
}

}  // namespace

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
    registeredDropTarget = std::move(target);
}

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

HRESULT STDMETHODCALLTYPE FileDropTarget::DragLeave() noexcept {
    if (m_accept) EmitDragState(false);
    m_accept = false;
    return S_OK;
}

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
    std::lock_guard lock(dropSinkMutex);
    return fileDropSink;
}

DragStateSink CopyDragStateSink() {
    std::lock_guard lock(dropSinkMutex);
    return dragStateSink;
}

void EmitDragState(bool over) noexcept {
    const DragStateSink sink = CopyDragStateSink();
    if (sink) sink(over);
}

void EmitFileDrop(std::vector<std::wstring> paths) noexcept {
    const FileDropSink sink = CopyFileDropSink();
    if (!sink) return;
    JSValueArray entries;
    entries.reserve(paths.size());
    for (const std::wstring& path : paths) entries.push_back(DropEntry(path));
    sink(std::move(entries));
}

void RNWinDragDrop::RegisterMembers(ModuleRegistrar<RNWinDragDrop>& r) {
    r.Initializer(&RNWinDragDrop::Initialize);
    r.Method(L"addListener", &RNWinDragDrop::addListener);
    r.Method(L"removeListeners", &RNWinDragDrop::removeListeners);
    r.Event(L"fileDrop", &RNWinDragDrop::fileDrop);
    r.Event(L"dragState", &RNWinDragDrop::dragState);
}

void RNWinDragDrop::Initialize(const ReactContext& context) {
    m_context = context;
    // A sink copy may be called on the main thread while the runtime destroys this object on
    // another: the sinks hold the object weakly and keep it alive only for the length of a call,
    // so a call that comes after destruction has begun reaches nothing.
    const std::weak_ptr<RNWinDragDrop> self = weak_from_this();
    std::lock_guard lock(dropSinkMutex);
    currentDragDropModule = this;
    fileDropSink = [self](JSValueArray entries) {
        if (const auto module = self.lock()) module->ForwardFileDrop(std::move(entries));
    };
    dragStateSink = [self](bool over) {
        if (const auto module = self.lock()) module->ForwardDragState(over);
    };
}

RNWinDragDrop::~RNWinDragDrop() {
    std::lock_guard lock(dropSinkMutex);
    if (currentDragDropModule == this) {
        fileDropSink = nullptr;
        dragStateSink = nullptr;
        currentDragDropModule = nullptr;
    }
}

void RNWinDragDrop::addListener(std::string) {}

void RNWinDragDrop::removeListeners(double) {}

void RNWinDragDrop::ForwardFileDrop(JSValueArray entries) {
    if (fileDrop) fileDrop(std::move(entries));
}

void RNWinDragDrop::ForwardDragState(bool over) {
    if (dragState) dragState(JSValueObject{{"over", JSValue(over)}});
}

HALVOTRA_MODULE_REGISTRATION(RNWinDragDrop);

}  // namespace HalvotraWindows
