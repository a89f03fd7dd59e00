#pragma once
// One owner type for every kind of Win32 handle. A kind names its pointer type, its invalid value
// and how it is closed; COM references use Microsoft::WRL::ComPtr (<wrl/client.h>).
#include <windows.h>
#include <objbase.h>

#include <utility>

namespace HalvotraWindows {

template <typename Traits>
class UniqueHandle {
public:
    using pointer = typename Traits::pointer;

    UniqueHandle() noexcept = default;
    explicit UniqueHandle(pointer handle) noexcept : m_handle(handle) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    pointer Get() const noexcept { return m_handle; }
    explicit operator bool() const noexcept { return m_handle != Traits::Invalid(); }
    pointer Release() noexcept { return std::exchange(m_handle, Traits::Invalid()); }
    void Reset(pointer handle = Traits::Invalid()) noexcept {
        const pointer old = std::exchange(m_handle, handle);
        if (old != Traits::Invalid()) Traits::Close(old);
    }
    // For out-parameters: closes what is held and hands out the slot.
    pointer* Put() noexcept {
        Reset();
        return &m_handle;
    }

private:
    pointer m_handle = Traits::Invalid();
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
// before its owner goes.
template <typename Object>
using GdiObjectTraits = NullHandleTraits<Object, DeleteObject>;
// Global memory that has not been handed to the system (the clipboard takes its block over).
using GlobalMemoryTraits = NullHandleTraits<HGLOBAL, GlobalFree>;
// Text the system allocates with CoTaskMemAlloc and hands over (display names, known folders).
using CoTaskMemTextTraits = NullHandleTraits<PWSTR, CoTaskMemFree>;

using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueFileHandle = UniqueHandle<FileHandleTraits>;
using UniqueFindHandle = UniqueHandle<FindHandleTraits>;
using UniqueRegKey = UniqueHandle<RegKeyTraits>;
using UniqueCoTaskMemText = UniqueHandle<CoTaskMemTextTraits>;
using UniqueIcon = UniqueHandle<IconTraits>;
using UniqueFont = UniqueHandle<GdiObjectTraits<HFONT>>;
using UniqueBrush = UniqueHandle<GdiObjectTraits<HBRUSH>>;
using UniqueGlobalMemory = UniqueHandle<GlobalMemoryTraits>;

}  // namespace HalvotraWindows
