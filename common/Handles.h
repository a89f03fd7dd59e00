#pragma once
// One owner type for every kind of Win32 handle, and scoped guards for what must be undone on the
// way out (a paint, a window's device context, a selected object, a locked block, an open
// clipboard). A kind names its pointer type, its invalid value and how it is closed; a kind whose
// undo needs more than the handle (the window a device context came from) keeps a storage type of
// its own. COM references use Microsoft::WRL::ComPtr (<wrl/client.h>).
#include <windows.h>
#include <objbase.h>
#include <ole2.h>
#include <propidl.h>

#include <type_traits>
#include <utility>

namespace HalvotraWindows {

namespace detail {

// What an owner keeps: by default the handle alone, which is also what it hands out.
template <typename Traits>
struct HandleStorage {
    using type = typename Traits::pointer;
    static type Empty() noexcept { return Traits::Invalid(); }
    static typename Traits::pointer Handle(const type& stored) noexcept { return stored; }
};

// A kind with a storage type: what it keeps (value-initialised when empty) and the handle read
// from it.
template <typename Traits>
requires requires {
    typename Traits::storage;
}
struct HandleStorage<Traits> {
    using type = typename Traits::storage;
    static type Empty() noexcept { return type{}; }
    static typename Traits::pointer Handle(const type& stored) noexcept {
        return Traits::Handle(stored);
    }
};

}  // namespace detail

template <typename Traits>
class UniqueHandle {
    using Storage = detail::HandleStorage<Traits>;

public:
    using pointer = typename Traits::pointer;
    using storage = typename Storage::type;

    UniqueHandle() noexcept = default;
    explicit UniqueHandle(storage stored) noexcept : m_stored(std::move(stored)) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : m_stored(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    pointer Get() const noexcept { return Storage::Handle(m_stored); }
    explicit operator bool() const noexcept { return Get() != Traits::Invalid(); }
    storage Release() noexcept { return std::exchange(m_stored, Storage::Empty()); }
    void Reset(storage stored = Storage::Empty()) noexcept {
        storage old = std::exchange(m_stored, std::move(stored));
        if (Storage::Handle(old) != Traits::Invalid()) Traits::Close(old);
    }
    // For out-parameters: closes what is held and hands out the slot.
    storage* Put() noexcept {
        Reset();
        return &m_stored;
    }

private:
    storage m_stored = Storage::Empty();
};

// A kind of handle whose failure value is null, closed by Closer.
template <typename Pointer, auto Closer>
struct NullHandleTraits {
    using pointer = Pointer;
    static pointer Invalid() noexcept { return nullptr; }
    static void Close(pointer handle) noexcept { Closer(handle); }
};
// A kind of handle whose failure value is INVALID_HANDLE_VALUE, closed by Closer.
template <auto Closer>
struct InvalidValueHandleTraits {
    using pointer = HANDLE;
    static pointer Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(pointer handle) noexcept { Closer(handle); }
};

// Kernel objects that report failure as null: events, threads, processes, mutexes, mappings.
using KernelHandleTraits = NullHandleTraits<HANDLE, CloseHandle>;
// CreateFileW and friends report failure as INVALID_HANDLE_VALUE.
using FileHandleTraits = InvalidValueHandleTraits<CloseHandle>;
using FindHandleTraits = InvalidValueHandleTraits<FindClose>;
using RegKeyTraits = NullHandleTraits<HKEY, RegCloseKey>;
using IconTraits = NullHandleTraits<HICON, DestroyIcon>;
// Fonts, brushes and the other GDI objects; one must be selected out of every device context
// before its owner goes (declare the owner before the UniqueSelection that selects it).
template <typename Object>
using GdiObjectTraits = NullHandleTraits<Object, DeleteObject>;
// Global memory that has not been handed to the system (the clipboard takes its block over).
using GlobalMemoryTraits = NullHandleTraits<HGLOBAL, GlobalFree>;
// Memory the system allocates with CoTaskMemAlloc and hands over: text (display names, known
// folders, what a browser reports), audio formats, item lists.
template <typename T>
using CoTaskMemTraits = NullHandleTraits<T*, CoTaskMemFree>;
// Text the system allocates with LocalAlloc (FormatMessageW's allocated buffer).
using LocalTextTraits = NullHandleTraits<PWSTR, LocalFree>;

using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueFileHandle = UniqueHandle<FileHandleTraits>;
using UniqueFindHandle = UniqueHandle<FindHandleTraits>;
using UniqueRegKey = UniqueHandle<RegKeyTraits>;
template <typename T>
using UniqueCoTaskMem = UniqueHandle<CoTaskMemTraits<T>>;
using UniqueCoTaskMemText = UniqueCoTaskMem<wchar_t>;
using UniqueLocalText = UniqueHandle<LocalTextTraits>;
using UniqueIcon = UniqueHandle<IconTraits>;
using UniqueFont = UniqueHandle<GdiObjectTraits<HFONT>>;
using UniqueBrush = UniqueHandle<GdiObjectTraits<HBRUSH>>;
using UniqueGlobalMemory = UniqueHandle<GlobalMemoryTraits>;

// A paint begun with BeginPaint: Get() is its device context; EndPaint when it goes.
struct PaintTraits {
    using pointer = HDC;
    struct storage {
        HWND window = nullptr;
        PAINTSTRUCT paint{};
    };
    static pointer Invalid() noexcept { return nullptr; }
    static pointer Handle(const storage& stored) noexcept { return stored.paint.hdc; }
    static void Close(storage& stored) noexcept { EndPaint(stored.window, &stored.paint); }
};
using UniquePaint = UniqueHandle<PaintTraits>;
inline UniquePaint ScopedBeginPaint(HWND window) noexcept {
    PaintTraits::storage stored{window, {}};
    if (!BeginPaint(window, &stored.paint)) stored.paint.hdc = nullptr;
    return UniquePaint(stored);
}

// A window's device context (GetWindowDC, GetDC); ReleaseDC to that window when it goes.
struct WindowDcTraits {
    using pointer = HDC;
    struct storage {
        HWND window = nullptr;
        HDC dc = nullptr;
    };
    static pointer Invalid() noexcept { return nullptr; }
    static pointer Handle(const storage& stored) noexcept { return stored.dc; }
    static void Close(storage& stored) noexcept { ReleaseDC(stored.window, stored.dc); }
};
using UniqueWindowDC = UniqueHandle<WindowDcTraits>;
// The whole window's context, frame and caption included.
inline UniqueWindowDC ScopedGetWindowDC(HWND window) noexcept {
    return UniqueWindowDC({window, GetWindowDC(window)});
}
// The client area's context (the screen's for a null window).
inline UniqueWindowDC ScopedGetDC(HWND window) noexcept {
    return UniqueWindowDC({window, GetDC(window)});
}

// An object selected into a device context: Get() is the object it replaced, which goes back
// when it goes. Not for regions (SelectObject answers those with no object).
struct SelectionTraits {
    using pointer = HGDIOBJ;
    struct storage {
        HDC dc = nullptr;
        HGDIOBJ previous = nullptr;
    };
    static pointer Invalid() noexcept { return nullptr; }
    static pointer Handle(const storage& stored) noexcept { return stored.previous; }
    static void Close(storage& stored) noexcept { SelectObject(stored.dc, stored.previous); }
};
using UniqueSelection = UniqueHandle<SelectionTraits>;
inline UniqueSelection ScopedSelectObject(HDC dc, HGDIOBJ object) noexcept {
    return UniqueSelection({dc, SelectObject(dc, object)});
}

// A global memory block locked with GlobalLock: Get() is its first byte, apart from the block's
// handle; GlobalUnlock when it goes.
struct GlobalLockTraits {
    using pointer = void*;
    struct storage {
        HGLOBAL block = nullptr;
        void* data = nullptr;
    };
    static pointer Invalid() noexcept { return nullptr; }
    static pointer Handle(const storage& stored) noexcept { return stored.data; }
    static void Close(storage& stored) noexcept { GlobalUnlock(stored.block); }
};
using UniqueGlobalLock = UniqueHandle<GlobalLockTraits>;
inline UniqueGlobalLock ScopedGlobalLock(HGLOBAL block) noexcept {
    return UniqueGlobalLock({block, block ? GlobalLock(block) : nullptr});
}

// A storage medium that IDataObject::GetData filled: Get() points at it while it holds one
// (tymed is not TYMED_NULL); ReleaseStgMedium when it goes. Adopt a medium only once GetData has
// succeeded: a failed call hands over nothing to release.
struct StgMediumTraits {
    using pointer = const STGMEDIUM*;
    using storage = STGMEDIUM;
    static pointer Invalid() noexcept { return nullptr; }
    static pointer Handle(const storage& stored) noexcept {
        return stored.tymed == TYMED_NULL ? nullptr : &stored;
    }
    static void Close(storage& stored) noexcept { ReleaseStgMedium(&stored); }
};
using UniqueStgMedium = UniqueHandle<StgMediumTraits>;

// A PROPVARIANT that a call filled: Get() points at it while it holds a value (vt is not
// VT_EMPTY); PropVariantClear when it goes. Put() hands out an empty one for out-parameters.
struct PropVariantTraits {
    using pointer = const PROPVARIANT*;
    using storage = PROPVARIANT;
    static pointer Invalid() noexcept { return nullptr; }
    static pointer Handle(const storage& stored) noexcept {
        return stored.vt == VT_EMPTY ? nullptr : &stored;
    }
    static void Close(storage& stored) noexcept { PropVariantClear(&stored); }
};
using UniquePropVariant = UniqueHandle<PropVariantTraits>;

// The clipboard, opened by this thread (OpenClipboard); CloseClipboard when it goes. Holds true
// while it is open.
struct ClipboardTraits {
    using pointer = bool;
    static pointer Invalid() noexcept { return false; }
    static void Close(pointer) noexcept { CloseClipboard(); }
};
using UniqueClipboard = UniqueHandle<ClipboardTraits>;
inline UniqueClipboard ScopedOpenClipboard(HWND owner) noexcept {
    return UniqueClipboard(OpenClipboard(owner) != FALSE);
}

// Runs an action when the scope ends, unless dismissed first: for one-off undo steps that no kind
// above covers.
template <typename Action>
class ScopeExit {
public:
    explicit ScopeExit(Action action) noexcept(std::is_nothrow_move_constructible_v<Action>)
        : m_action(std::move(action)) {}
    ~ScopeExit() {
        if (m_armed) m_action();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

    // The action will not run.
    void Dismiss() noexcept { m_armed = false; }

private:
    Action m_action;
    bool m_armed = true;
};

}  // namespace HalvotraWindows
