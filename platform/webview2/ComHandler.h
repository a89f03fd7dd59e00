#pragma once
// Handler objects for the browser's callbacks, made from a function.
#include <new>
#include <utility>

#include "common/ComObject.h"

namespace HalvotraWindows {

namespace detail {
template <class Handler, class F>
class FunctionHandler;
template <class Handler, class F, class... A>
class FunctionHandler<HRESULT (STDMETHODCALLTYPE Handler::*)(A...), F> final
    : public ComObject<Handler> {
public:
    explicit FunctionHandler(F function) : m_function(std::move(function)) {}
    HRESULT STDMETHODCALLTYPE Invoke(A... arguments) override { return m_function(arguments...); }

private:
    F m_function;
};
}  // namespace detail

// A handler object of interface Handler whose Invoke calls function with Invoke's arguments; null
// when memory runs out, so that registering it fails instead of throwing through the browser.
template <class Handler, class F>
Microsoft::WRL::ComPtr<Handler> MakeHandler(F function) {
    using Object = detail::FunctionHandler<decltype(&Handler::Invoke), F>;
    return AdoptComReference<Handler>(new (std::nothrow) Object(std::move(function)));
}

}  // namespace HalvotraWindows
