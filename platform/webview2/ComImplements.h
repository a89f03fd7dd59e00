#pragma once
// Reference-counted COM objects for the browser's interfaces: a base that answers IUnknown and the
// listed interfaces, and handler objects made from a function.
#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

namespace HalvotraWindows {

// Implements IUnknown for a class that derives from every interface in Interfaces. Objects start
// with one reference, owned by whoever made them.
template <class... Interfaces>
class ComImplements : public Interfaces... {
public:
    ComImplements() = default;
    ComImplements(const ComImplements&) = delete;
    ComImplements& operator=(const ComImplements&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (IsEqualIID(iid, __uuidof(IUnknown))) {
            *object = static_cast<IUnknown*>(static_cast<FirstInterface*>(this));
        } else {
            (void)((IsEqualIID(iid, __uuidof(Interfaces)) &&
                    (*object = static_cast<Interfaces*>(this), true)) ||
                   ...);
        }
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG remaining = --m_references;
        if (remaining == 0) delete this;
        return remaining;
    }

protected:
    virtual ~ComImplements() = default;

private:
    using FirstInterface = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    std::atomic<ULONG> m_references{1};
};

// A ComPtr that takes over a reference the caller already owns. (mingw-w64's ComPtr::Attach adds
// a reference of its own, so an attached new object would never be freed.)
template <class T>
Microsoft::WRL::ComPtr<T> AdoptCom(T* owned) noexcept {
    Microsoft::WRL::ComPtr<T> pointer;
    *pointer.GetAddressOf() = owned;
    return pointer;
}

// Makes a T (deriving from ComImplements) and hands its first reference to a ComPtr; null when
// memory runs out.
template <class T, class... Args>
Microsoft::WRL::ComPtr<T> MakeCom(Args&&... args) {
    return AdoptCom(new (std::nothrow) T(std::forward<Args>(args)...));
}

namespace detail {
template <class Handler, class F>
class FunctionHandler;
template <class Handler, class F, class... A>
class FunctionHandler<HRESULT (STDMETHODCALLTYPE Handler::*)(A...), F> final
    : public ComImplements<Handler> {
public:
    explicit FunctionHandler(F function) : m_function(std::move(function)) {}
    HRESULT STDMETHODCALLTYPE Invoke(A... arguments) override { return m_function(arguments...); }

private:
    F m_function;
};
}  // namespace detail

// A handler object of interface Handler whose Invoke calls function with Invoke's arguments.
template <class Handler, class F>
Microsoft::WRL::ComPtr<Handler> MakeHandler(F function) {
    using Object = detail::FunctionHandler<decltype(&Handler::Invoke), F>;
    return AdoptCom<Handler>(new (std::nothrow) Object(std::move(function)));
}

}  // namespace HalvotraWindows
