#pragma once
// Drives native modules the way JavaScript does: by module and method name with a JSON array of
// arguments, while the test's main thread (a single-threaded apartment, like the program's) pumps
// window messages so that work posted to the UI dispatcher runs.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/react/ReactInstance.h"

namespace HalvotraWindows::Testing {

using json = nlohmann::json;
using namespace std::chrono_literals;

json ToJson(const Microsoft::ReactNative::JSValue& value);
Microsoft::ReactNative::JSValue FromJson(const json& value);

struct PromiseResult {
    bool settled = false;
    bool resolved = false;
    json value;           // the resolved value
    std::string code;     // rejection code
    std::string message;  // rejection message
    json userInfo;
};

struct EmittedEvent {
    std::string emitter;
    std::string name;
    json argument;
};

// Pumps this thread's messages until pred() holds or the timeout passes; returns pred().
bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s);
void PumpFor(std::chrono::milliseconds duration);

class TestRuntime {
public:
    struct Options {
        // Defaults to one CompReactPackageProvider (every registered module).
        std::vector<std::shared_ptr<Microsoft::ReactNative::IReactPackageProvider>> providers;
        bool useUIDispatcher = true;
    };
    TestRuntime();
    explicit TestRuntime(Options options);
    ~TestRuntime();

    // Synchronous method: its return value.
    json CallSync(const std::string& module, const std::string& method, json args = json::array());
    // Fire-and-forget method: returns once the method has returned on the JavaScript thread.
    void Call(const std::string& module, const std::string& method, json args = json::array());
    // Promise method: waits (pumping messages) until the promise settles or the timeout passes.
    PromiseResult CallPromise(const std::string& module, const std::string& method,
                              json args = json::array(), std::chrono::milliseconds timeout = 20s);

    // Starts a promise method and returns at once; Wait() settles it later.
    class PendingPromise {
    public:
        // Waits (pumping messages) until the promise settles or the timeout passes.
        PromiseResult Wait(std::chrono::milliseconds timeout = 20s);
        // How often the runtime reported the call settled so far; Wait() gives the first.
        int Settlements() const;

    private:
        friend class TestRuntime;
        std::shared_ptr<struct CallState> m_state;
    };
    PendingPromise StartPromise(const std::string& module, const std::string& method,
                                json args = json::array());

    // Events emitted so far, in order.
    std::vector<EmittedEvent> Events() const;
    // Pumps until at least n events were emitted.
    bool WaitForEvents(size_t n, std::chrono::milliseconds timeout = 10s);
    void ClearEvents();

    // Modules in the order the package providers added them.
    std::vector<std::string> ModuleNames() const;
    void DestroyModule(const std::string& module);
    Microsoft::ReactNative::ReactInstance& Instance() { return *m_instance; }

private:
    struct Shared {
        mutable std::mutex mutex;
        std::vector<EmittedEvent> events;
    };
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<Microsoft::ReactNative::ReactInstance> m_instance;
};

// A runtime made on a thread that has ended since: its UI dispatcher's window went with that
// thread, so the dispatcher refuses every work posted to it.
std::unique_ptr<TestRuntime> RuntimeOfAnEndedThread();

}  // namespace HalvotraWindows::Testing
