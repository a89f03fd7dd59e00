#pragma once
// The runtime's core: asks the package providers for their packages, creates modules on first
// use, runs every method call on its JavaScript thread (multithreaded apartment), offers a UI
// dispatcher bound to the thread that created the instance, and hands emitted events to a handler.
// The stand-in executes no JavaScript: calls arrive through CallMethod.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/react/ReactModuleBuilder.h"

namespace Microsoft::ReactNative {

struct ReactInstanceOptions {
    std::vector<std::shared_ptr<IReactPackageProvider>> PackageProviders;
    // When false the context offers no UI dispatcher.
    bool UseUIDispatcher = true;
    // Receives every emitted event, on the emitting thread.
    std::function<void(const std::wstring& emitter, const std::wstring& name, const JSValue& arg)>
        EventHandler;
};

enum class MethodOutcome { Returned, Resolved, Rejected, NoSuchMethod };

struct MethodResult {
    MethodOutcome Outcome = MethodOutcome::Returned;
    // The synchronous result, the resolved value, or the error object {code, message, userInfo}.
    JSValue Value;
};

class ReactInstance {
public:
    // Creates the UI dispatcher on the calling thread, starts the JavaScript thread and loads the
    // packages there.
    static std::shared_ptr<ReactInstance> Create(ReactInstanceOptions options);
    ~ReactInstance();
    ReactInstance(const ReactInstance&) = delete;
    ReactInstance& operator=(const ReactInstance&) = delete;

    // Module names in the order the package providers added them.
    std::vector<std::wstring> ModuleNames() const;

    // Calls a method on the JavaScript thread. `done` runs once: for a synchronous or
    // fire-and-forget method right after it returns, for a promise method when it settles (on
    // whichever thread settles it).
    void CallMethod(const std::wstring& module, const std::wstring& method, JSValueArray arguments,
                    std::function<void(MethodResult)> done);

    // Destroys a module object on the JavaScript thread (the next call creates a new one).
    void DestroyModule(const std::wstring& module);

    // Runs work on the JavaScript thread.
    void PostToJSThread(std::function<void()> work);

    ReactContext Context() const;
    ReactDispatcher UIDispatcher() const;

    struct Impl;

private:
    explicit ReactInstance(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
    std::shared_ptr<Impl> m_impl;
};

}  // namespace Microsoft::ReactNative
