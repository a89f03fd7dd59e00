#pragma once
// Files dropped onto the main window reach JavaScript: an OLE drop target on the window reports
// acceptable drags ("dragState") and dropped paths ("fileDrop") through two process-wide event
// sources bound to the RNWinDragDrop module object initialised last.
#include <windows.h>
#include <ole2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/ComObject.h"
#include "platform/react/EventSource.h"
#include "platform/react/ModuleRegistrar.h"

namespace HalvotraWindows {

// Initialises OLE on the calling thread and registers a FileDropTarget for the window. A failed
// registration leaves the window without drop support and is only traced.
void RegisterFileDropTarget(HWND window) noexcept;

// Accepts drags that offer a file list (CF_HDROP in global memory). Every operation returns S_OK.
class FileDropTarget final : public ComObject<IDropTarget> {
public:
    FileDropTarget() noexcept = default;

    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keyState, POINTL point,
                                        DWORD* effect) noexcept override;
    HRESULT STDMETHODCALLTYPE DragOver(DWORD keyState, POINTL point,
                                       DWORD* effect) noexcept override;
    HRESULT STDMETHODCALLTYPE DragLeave() noexcept override;
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keyState, POINTL point,
                                   DWORD* effect) noexcept override;

private:
    ~FileDropTarget() override = default;

    // Whether the drag now over the window offers a file list.
    bool m_accept = false;
};

using FileDropSink = std::function<void(Microsoft::ReactNative::JSValueArray)>;
using DragStateSink = std::function<void(bool)>;

// Copies of the current bindings; empty when no module is bound.
FileDropSink CopyFileDropSink();
DragStateSink CopyDragStateSink();

// Tells the current module whether an acceptable drag is over the window. A failure to tell it
// is traced.
void EmitDragState(bool over) noexcept;
// Reports dropped paths, with their names, sizes and kinds, to the current module. A failure to
// report them is traced.
void EmitFileDrop(std::vector<std::wstring> paths) noexcept;

class RNWinDragDrop : public std::enable_shared_from_this<RNWinDragDrop> {
public:
    static void RegisterMembers(Microsoft::ReactNative::ModuleRegistrar<RNWinDragDrop>& r);

    RNWinDragDrop() = default;
    RNWinDragDrop(const RNWinDragDrop&) = delete;
    RNWinDragDrop& operator=(const RNWinDragDrop&) = delete;

    void Initialize(const Microsoft::ReactNative::ReactContext& context);
    void addListener(std::string eventName);
    void removeListeners(double count);

    Microsoft::ReactNative::ReactEvent<Microsoft::ReactNative::JSValueArray> fileDrop;
    Microsoft::ReactNative::ReactEvent<Microsoft::ReactNative::JSValueObject> dragState;

private:
    void ForwardFileDrop(Microsoft::ReactNative::JSValueArray entries);
    void ForwardDragState(bool over);

    Microsoft::ReactNative::ReactContext m_context;
    EventRevoker m_fileDrop;
    EventRevoker m_dragState;
};

}  // namespace HalvotraWindows
