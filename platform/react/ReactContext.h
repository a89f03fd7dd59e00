#pragma once
// The module's handle on the runtime: the UI dispatcher (main thread) and event emission.
#include <functional>
#include <memory>
#include <string_view>

#include "platform/react/JSValue.h"

namespace Microsoft::ReactNative {

struct IReactDispatcher {
    virtual ~IReactDispatcher() = default;
    virtual bool HasThreadAccess() const = 0;
    virtual void Post(std::function<void()> work) = 0;
};

class ReactDispatcher {
public:
    ReactDispatcher() noexcept = default;
    explicit ReactDispatcher(std::shared_ptr<IReactDispatcher> handle) noexcept
        : m_handle(std::move(handle)) {}
    explicit operator bool() const noexcept { return m_handle != nullptr; }
    bool HasThreadAccess() const { return m_handle && m_handle->HasThreadAccess(); }
    // Runs work on the dispatcher's thread, in posting order. Throws when the dispatcher cannot
    // take the work; work it took may still be dropped unrun when the runtime goes away.
    void Post(std::function<void()> work) const { m_handle->Post(std::move(work)); }

private:
    std::shared_ptr<IReactDispatcher> m_handle;
};

struct IReactContext {
    virtual ~IReactContext() = default;
    virtual ReactDispatcher UIDispatcher() const = 0;
    virtual void EmitJSEvent(std::wstring_view emitterName, std::wstring_view eventName,
                             JSValue argument) const = 0;
};

class ReactContext {
public:
    ReactContext() noexcept = default;
    explicit ReactContext(std::shared_ptr<IReactContext> handle) noexcept
        : m_handle(std::move(handle)) {}
    explicit operator bool() const noexcept { return m_handle != nullptr; }

    // Empty when the context is empty or the runtime has no UI dispatcher.
    ReactDispatcher UIDispatcher() const {
        return m_handle ? m_handle->UIDispatcher() : ReactDispatcher();
    }
    // Emits (emitter, event, one argument) to JavaScript.
    void EmitJSEvent(std::wstring_view emitterName, std::wstring_view eventName,
                     JSValue argument) const {
        if (m_handle) m_handle->EmitJSEvent(emitterName, eventName, std::move(argument));
    }

private:
    std::shared_ptr<IReactContext> m_handle;
};

}  // namespace Microsoft::ReactNative
