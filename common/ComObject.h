#pragma once
// The one implementation of IUnknown for COM objects the program and its tests make: an atomic
// reference count and QueryInterface over the listed interfaces. Owners hold them in
// Microsoft::WRL::ComPtr.
#include <windows.h>
#include <unknwn.h>
#include <wrl/client.h>

#include <atomic>
#include <utility>

namespace HalvotraWindows {

// Takes over the one reference that a creating call handed out. Not ComPtr::Attach: mingw-w64's
// adds a reference of its own, so the object would never be deleted.
template <class T>
Microsoft::WRL::ComPtr<T> AdoptComReference(T* object) noexcept {
    Microsoft::WRL::ComPtr<T> owner;
    *owner.GetAddressOf() = object;
    return owner;
}

// Derive from ComObject<I1, I2, ...> and implement the interfaces' own methods. QueryInterface
// answers each listed interface (by its __uuidof) and IUnknown, the latter always through the
// first interface so that every IUnknown pointer of one object is the same. A new object holds
// one reference, which its creator owns (MakeComObject, AdoptComReference); the last Release
// deletes it.
template <class First, class... Rest>
class ComObject : public First, public Rest... {
public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) noexcept override {
        if (!object) return E_POINTER;
        if (IsEqualIID(iid, __uuidof(IUnknown))) {
            *object = static_cast<IUnknown*>(static_cast<First*>(this));
        } else if (!FindInterface<First, Rest...>(iid, object)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override {
        return m_references.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    ULONG STDMETHODCALLTYPE Release() noexcept override {
        const ULONG remaining = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (remaining == 0) delete this;
        return remaining;
    }

protected:
    ComObject() noexcept = default;
    virtual ~ComObject() = default;

private:
    template <class... Interfaces>
    bool FindInterface(REFIID iid, void** object) noexcept {
        return ((IsEqualIID(iid, __uuidof(Interfaces))
                     ? (*object = static_cast<Interfaces*>(this), true)
                     : false) ||
                ...);
    }

    std::atomic<ULONG> m_references{1};
};

// A new object of a ComObject type, owned by the returned pointer alone.
template <class T, class... Arguments>
Microsoft::WRL::ComPtr<T> MakeComObject(Arguments&&... arguments) {
    return AdoptComReference(new T(std::forward<Arguments>(arguments)...));
}

}  // namespace HalvotraWindows
