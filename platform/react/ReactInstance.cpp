/*
 * Runs a module host: a JavaScript thread drains a FIFO queue, and package loading, module
 * creation, method calls and module destruction are all posted there, so module records and
 * objects are touched by that thread alone. Create starts the thread and queues package loading
 * first. It gives the context only a weak link to the core, so emitted events and dispatcher
 * lookups do nothing once the core is gone. ModuleNames and DestroyModule post a marker and block
 * until it runs. A window-backed dispatcher carries work to the thread that created the instance.
 */
#include "platform/react/ReactInstance.h"

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "common/MessageWindow.h"
#include "platform/winrt/Error.h"

namespace Microsoft::ReactNative {

namespace {

// The private message that tells the dispatcher's window to drain its queue; one message may drain
// work from several posts.
constexpr UINT kDispatchMessage = WM_APP + 0x2A;
constexpr wchar_t kDispatcherClass[] = L"HalvotraReactDispatcher";

// Posts work to the thread that created it through a message-only window, so work also runs
// inside modal loops (dialogs) on that thread.
class WindowDispatcher final : public IReactDispatcher,
                               public std::enable_shared_from_this<WindowDispatcher> {
public:
    // Binds to the constructing thread: the window, and so every drain, belongs to it, and
    // HasThreadAccess compares against this id.
    WindowDispatcher() : m_threadId(GetCurrentThreadId()) {
        m_window = HalvotraWindows::CreateMessageOnlyWindow(kDispatcherClass, WndProc);
        // The static window procedure finds this object through the window's user data.
        SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~WindowDispatcher() override {
        if (m_window) {
            // Cleared first, so a dispatch message still queued finds no object and is ignored
            // instead of draining a destroyed dispatcher.
            SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
            // Only the owning thread can destroy a window; from any other thread WM_CLOSE is
            // posted, and the default handling on the owning thread destroys it.
            if (GetCurrentThreadId() == m_threadId)
                DestroyWindow(m_window);
            else
                PostMessageW(m_window, WM_CLOSE, 0, 0);
        }
    }

    bool HasThreadAccess() const override { return GetCurrentThreadId() == m_threadId; }

    // Throws when the work cannot be handed to the thread (its window has gone with it, or its
    // message queue is full): the work is taken back rather than left for a drain that may never
    // come.
    void Post(std::function<void()> work) override {
        // Each item gets its own ticket, so a failed post withdraws exactly its own item even when
        // other threads queued work after it.
        uint64_t ticket = 0;
        {
            std::lock_guard lock(m_mutex);
            ticket = ++m_lastTicket;
            m_queue.emplace_back(ticket, std::move(work));
        }
        // The item is queued before the message is posted, so the drain that message triggers
        // always finds it.
        if (m_window && PostMessageW(m_window, kDispatchMessage, 0, 0)) return;
        // Read straight after the failed post, before another call can overwrite the thread's last
        // error.
        const DWORD error = m_window ? GetLastError() : ERROR_INVALID_WINDOW_HANDLE;
        // Holds the withdrawn work until the throw unwinds, so whatever it owns is destroyed after
        // the lock is released.
        std::function<void()> withdrawn;
        {
            std::lock_guard lock(m_mutex);
            const auto it =
                std::find_if(m_queue.begin(), m_queue.end(),
                             [ticket](const auto& queued) { return queued.first == ticket; });
            // An earlier message drained it meanwhile: it has run, or runs now.
            if (it == m_queue.end()) return;
            withdrawn = std::move(it->second);
            m_queue.erase(it);
        }
        winrt::throw_hresult(HRESULT_FROM_WIN32(error));
    }

private:
    // Takes one item at a time and releases the lock before running it, so work may post more work
    // (this same drain runs it) and a concurrent Post never waits on running work. Later dispatch
    // messages may then find the queue empty and return at once.
    void Drain() {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(m_mutex);
                if (m_queue.empty()) return;
                work = std::move(m_queue.front().second);
                m_queue.pop_front();
            }
            work();
        }
    }

    static LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == kDispatchMessage) {
            if (auto* self =
                    reinterpret_cast<WindowDispatcher*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
                self->Drain();
            }
            return 0;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }

    DWORD m_threadId;
    HWND m_window = nullptr;
    std::mutex m_mutex;
    uint64_t m_lastTicket = 0;
    std::deque<std::pair<uint64_t, std::function<void()>>> m_queue;
};

// What a created module exposes: the owning pointer to its object, its methods by name, and the
// initialisers that EnsureModule runs once after creation.
struct ModuleRecord {
    std::shared_ptr<void> object;
    std::map<std::wstring, std::pair<MethodReturnType, MethodDelegate>, std::less<>> methods;
    std::map<std::wstring, SyncMethodDelegate, std::less<>> syncMethods;
    std::vector<InitializerDelegate> initializers;
};

// Fills a ModuleRecord while a provider registers members; a repeated method name replaces the
// earlier entry, and JSI initialisers are dropped.
class ModuleBuilder final : public IReactModuleBuilder {
public:
    explicit ModuleBuilder(ModuleRecord& record) : m_record(record) {}
    void AddInitializer(InitializerDelegate initializer) override {
        m_record.initializers.push_back(std::move(initializer));
    }
    void AddJsiInitializer(JsiInitializerDelegate) override {}
    void AddMethod(std::wstring_view name, MethodReturnType type, MethodDelegate method) override {
        m_record.methods[std::wstring(name)] = {type, std::move(method)};
    }
    void AddSyncMethod(std::wstring_view name, SyncMethodDelegate method) override {
        m_record.syncMethods[std::wstring(name)] = std::move(method);
    }

private:
    ModuleRecord& m_record;
};

// Collects (name, provider) pairs in the order packages add them; names are not deduplicated.
class PackageBuilder final : public IReactPackageBuilder {
public:
    explicit PackageBuilder(std::vector<std::pair<std::wstring, ReactModuleProvider>>& providers)
        : m_providers(providers) {}
    void AddTurboModule(std::wstring_view name, ReactModuleProvider provider) override {
        m_providers.emplace_back(std::wstring(name), std::move(provider));
    }

private:
    std::vector<std::pair<std::wstring, ReactModuleProvider>>& m_providers;
};

}  // namespace

struct ReactInstance::Impl : IReactContext {
    ReactInstanceOptions options;
    std::shared_ptr<WindowDispatcher> dispatcher;

    // JavaScript thread and its queue.
    std::thread jsThread;
    std::mutex queueMutex;
    std::condition_variable queueCv;
    std::deque<std::function<void()>> queue;
    // Set by the destructor; the thread still runs every item already queued before it stops.
    bool stopping = false;

    // Touched on the JavaScript thread only, except providerNames (guarded by queueMutex).
    std::vector<std::pair<std::wstring, ReactModuleProvider>> providers;
    std::vector<std::wstring> providerNames;
    std::map<std::wstring, ModuleRecord, std::less<>> modules;
    ReactContext context;

    ReactDispatcher UIDispatcher() const override {
        return dispatcher ? ReactDispatcher(dispatcher) : ReactDispatcher();
    }
    void EmitJSEvent(std::wstring_view emitter, std::wstring_view name,
                     JSValue arg) const override {
        if (options.EventHandler)
            options.EventHandler(std::wstring(emitter), std::wstring(name), arg);
    }

    void Post(std::function<void()> work) {
        {
            std::lock_guard lock(queueMutex);
            queue.push_back(std::move(work));
        }
        queueCv.notify_one();
    }

    // The thread leaves the loop only when stopping is set and the queue is empty, so work posted
    // before destruction still runs. Modules and providers are then released inside the COM
    // apartment this thread entered.
    void Run() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(queueMutex);
                queueCv.wait(lock, [&] { return stopping || !queue.empty(); });
                if (queue.empty()) break;
                work = std::move(queue.front());
                queue.pop_front();
            }
            work();
        }
        modules.clear();  // module objects die on the JavaScript thread, as they were made there
        providers.clear();
        CoUninitialize();
    }

    void LoadPackages() {
        PackageBuilder builder(providers);
        for (auto& provider : options.PackageProviders) {
            if (provider) provider->CreatePackage(builder);
        }
        // providerNames is read under this lock by ModuleNames on the caller's thread, while
        // providers stays private to this thread.
        std::lock_guard lock(queueMutex);
        for (auto& [name, provider] : providers) providerNames.push_back(name);
    }

    // Returns the existing record, or creates one from the first provider with that name. The
    // record is inserted before the provider runs, and its initialisers then run in registration
    // order with the instance's context. Returns null when no provider has the name.
    ModuleRecord* EnsureModule(const std::wstring& name) {
        if (auto it = modules.find(name); it != modules.end()) return &it->second;
        for (auto& [providerName, provider] : providers) {
            if (providerName != name) continue;
            ModuleRecord& record = modules[name];
            ModuleBuilder builder(record);
            record.object = provider(builder);
            for (auto& initializer : record.initializers) initializer(context);
            return &record;
        }
        return nullptr;
    }
};

std::shared_ptr<ReactInstance> ReactInstance::Create(ReactInstanceOptions options) {
    auto impl = std::make_shared<Impl>();
    impl->options = std::move(options);
    // The dispatcher's window is created here, so it belongs to the thread that calls Create.
    if (impl->options.UseUIDispatcher) impl->dispatcher = std::make_shared<WindowDispatcher>();
    // The context must not keep the instance alive: it holds the core weakly through a shim.
    struct ContextShim final : IReactContext {
        std::weak_ptr<Impl> impl;
        ReactDispatcher UIDispatcher() const override {
            auto strong = impl.lock();
            return strong ? strong->UIDispatcher() : ReactDispatcher();
        }
        void EmitJSEvent(std::wstring_view emitter, std::wstring_view name,
                         JSValue arg) const override {
            if (auto strong = impl.lock()) strong->EmitJSEvent(emitter, name, std::move(arg));
        }
    };
    auto shim = std::make_shared<ContextShim>();
    shim->impl = impl;
    impl->context = ReactContext(shim);
    Impl* raw = impl.get();
    // The thread holds a raw pointer; ~ReactInstance joins it before releasing m_impl.
    impl->jsThread = std::thread([raw] { raw->Run(); });
    // Queued first, so every call posted after Create returns finds the providers loaded.
    raw->Post([raw] { raw->LoadPackages(); });
    return std::shared_ptr<ReactInstance>(new ReactInstance(std::move(impl)));
}

ReactInstance::~ReactInstance() {
    {
        std::lock_guard lock(m_impl->queueMutex);
        // Set under the queue lock, so the waiting thread cannot miss it between its check and its
        // wait.
        m_impl->stopping = true;
    }
    m_impl->queueCv.notify_one();
    if (m_impl->jsThread.joinable()) m_impl->jsThread.join();
}

// Blocks the caller until a marker queued behind the package load has run. Called on the
// JavaScript thread itself, it would wait on its own queue.
std::vector<std::wstring> ReactInstance::ModuleNames() const {
    // Wait until the package load queued at creation has run.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // The marker captures these locals by reference; they stay valid because this function waits
    // for it.
    m_impl->Post([&] {
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    std::lock_guard names(m_impl->queueMutex);
    return m_impl->providerNames;
}

void ReactInstance::CallMethod(const std::wstring& module, const std::wstring& method,
                               JSValueArray arguments, std::function<void(MethodResult)> done) {
    Impl* impl = m_impl.get();
    impl->Post(
        [impl, module, method, args = std::move(arguments), done = std::move(done)]() mutable {
            // A module is created here, on the JavaScript thread, the first time any of its
            // methods is called.
            ModuleRecord* record = impl->EnsureModule(module);
            if (!record) return done({MethodOutcome::NoSuchMethod, {}});
            // Synchronous methods are looked up first, so a name registered as both kinds resolves
            // to the synchronous one.
            if (auto it = record->syncMethods.find(method); it != record->syncMethods.end()) {
                JSValue value = it->second(args);
                return done({MethodOutcome::Returned, std::move(value)});
            }
            auto it = record->methods.find(method);
            if (it == record->methods.end()) return done({MethodOutcome::NoSuchMethod, {}});
            if (it->second.first == MethodReturnType::Promise) {
                // Both callbacks share the one done callback; which of them runs, and on which
                // thread, is up to the module's promise.
                auto shared = std::make_shared<std::function<void(MethodResult)>>(std::move(done));
                it->second.second(
                    args,
                    [shared](JSValue v) {
                        (*shared)({MethodOutcome::Resolved, std::move(v)});
                    },
                    [shared](JSValue v) {
                        (*shared)({MethodOutcome::Rejected, std::move(v)});
                    });
            } else {
                // Fire-and-forget: the callbacks do nothing, and done reports Returned with an
                // empty value as soon as the method returns.
                it->second.second(
                    args, [](JSValue) {}, [](JSValue) {});
                done({MethodOutcome::Returned, {}});
            }
        });
}

void ReactInstance::DestroyModule(const std::wstring& module) {
    Impl* impl = m_impl.get();
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    impl->Post([&, impl] {
        // Erasing a name with no record does nothing; the wait below keeps m, cv and done alive
        // until this has run.
        impl->modules.erase(module);
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

void ReactInstance::PostToJSThread(std::function<void()> work) {
    m_impl->Post(std::move(work));
}

ReactContext ReactInstance::Context() const {
    return m_impl->context;
}

ReactDispatcher ReactInstance::UIDispatcher() const {
    return m_impl->UIDispatcher();
}

}  // namespace Microsoft::ReactNative
