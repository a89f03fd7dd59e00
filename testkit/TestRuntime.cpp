#include "testkit/TestRuntime.h"

#include <windows.h>

#include <stdexcept>
#include <thread>

#include "common/Text.h"
#include "host/CompReactPackageProvider.h"

namespace HalvotraWindows::Testing {

using namespace Microsoft::ReactNative;

json ToJson(const JSValue& value) {
    switch (value.Type()) {
        case JSValueType::Null:
            return nullptr;
        case JSValueType::Object: {
            json object = json::object();
            for (const auto& [key, item] : *value.TryGetObject()) object[key] = ToJson(item);
            return object;
        }
        case JSValueType::Array: {
            json array = json::array();
            for (const auto& item : *value.TryGetArray()) array.push_back(ToJson(item));
            return array;
        }
        case JSValueType::String:
            // Binary-safe: a test may compare raw bytes, so keep them as they are.
            return json(*value.TryGetString());
        case JSValueType::Boolean:
            return *value.TryGetBoolean();
        case JSValueType::Int64:
            return *value.TryGetInt64();
        case JSValueType::Double:
            return *value.TryGetDouble();
    }
    return nullptr;
}

JSValue FromJson(const json& value) {
    switch (value.type()) {
        case json::value_t::object: {
            JSValueObject object;
            for (auto it = value.begin(); it != value.end(); ++it) object[it.key()] = FromJson(*it);
            return JSValue(std::move(object));
        }
        case json::value_t::array: {
            JSValueArray array;
            for (const auto& item : value) array.push_back(FromJson(item));
            return JSValue(std::move(array));
        }
        case json::value_t::string:
            return JSValue(value.get<std::string>());
        case json::value_t::boolean:
            return JSValue(value.get<bool>());
        case json::value_t::number_integer:
            return JSValue(value.get<int64_t>());
        case json::value_t::number_unsigned:
            return JSValue(static_cast<int64_t>(value.get<uint64_t>()));
        case json::value_t::number_float:
            return JSValue(value.get<double>());
        default:
            return JSValue();
    }
}

bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        MsgWaitForMultipleObjectsEx(0, nullptr, 5, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

void PumpFor(std::chrono::milliseconds duration) {
    PumpUntil([] { return false; }, duration);
}

TestRuntime::TestRuntime() : TestRuntime(Options{}) {}

TestRuntime::TestRuntime(Options options) : m_shared(std::make_shared<Shared>()) {
    ReactInstanceOptions instanceOptions;
    instanceOptions.PackageProviders = std::move(options.providers);
    if (instanceOptions.PackageProviders.empty()) {
        instanceOptions.PackageProviders.push_back(std::make_shared<CompReactPackageProvider>());
    }
    instanceOptions.UseUIDispatcher = options.useUIDispatcher;
    std::weak_ptr<Shared> weak = m_shared;
    instanceOptions.EventHandler = [weak](const std::wstring& emitter, const std::wstring& name,
                                          const JSValue& arg) {
        if (auto shared = weak.lock()) {
            std::lock_guard lock(shared->mutex);
            shared->events.push_back({WideToUtf8(emitter), WideToUtf8(name), ToJson(arg)});
        }
    };
    m_instance = ReactInstance::Create(std::move(instanceOptions));
}

TestRuntime::~TestRuntime() {
    m_instance.reset();
}

struct CallState {
    std::mutex mutex;
    bool done = false;
    int settlements = 0;
    MethodResult result;  // the first settlement's
};

namespace {

std::shared_ptr<CallState> Start(ReactInstance& instance, const std::string& module,
                                 const std::string& method, const json& args) {
    auto state = std::make_shared<CallState>();
    // The runtime hands a method its arguments as an array; anything else reads as no arguments.
    JSValueArray array;
    if (args.is_array()) array = *FromJson(args).TryGetArray();
    instance.CallMethod(Utf8ToWide(module), Utf8ToWide(method), std::move(array),
                        [state](MethodResult result) {
                            std::lock_guard lock(state->mutex);
                            if (state->settlements++ > 0) return;
                            state->result = std::move(result);
                            state->done = true;
                        });
    return state;
}

bool Done(const std::shared_ptr<CallState>& state) {
    std::lock_guard lock(state->mutex);
    return state->done;
}

}  // namespace

json TestRuntime::CallSync(const std::string& module, const std::string& method, json args) {
    auto state = Start(*m_instance, module, method, args);
    if (!PumpUntil([&] { return Done(state); }, 60s)) throw std::runtime_error("sync call hung");
    if (state->result.Outcome == MethodOutcome::NoSuchMethod)
        throw std::runtime_error("no method " + module + "." + method);
    return ToJson(state->result.Value);
}

void TestRuntime::Call(const std::string& module, const std::string& method, json args) {
    auto state = Start(*m_instance, module, method, args);
    if (!PumpUntil([&] { return Done(state); }, 60s)) throw std::runtime_error("call hung");
    if (state->result.Outcome == MethodOutcome::NoSuchMethod)
        throw std::runtime_error("no method " + module + "." + method);
}

PromiseResult TestRuntime::CallPromise(const std::string& module, const std::string& method,
                                       json args, std::chrono::milliseconds timeout) {
    return StartPromise(module, method, std::move(args)).Wait(timeout);
}

TestRuntime::PendingPromise TestRuntime::StartPromise(const std::string& module,
                                                      const std::string& method, json args) {
    PendingPromise pending;
    pending.m_state = Start(*m_instance, module, method, args);
    return pending;
}

PromiseResult TestRuntime::PendingPromise::Wait(std::chrono::milliseconds timeout) {
    auto state = m_state;
    PromiseResult result;
    if (!PumpUntil([&] { return Done(state); }, timeout)) return result;
    std::lock_guard lock(state->mutex);
    if (state->result.Outcome == MethodOutcome::NoSuchMethod)
        throw std::runtime_error("no such method");
    result.settled = true;
    if (state->result.Outcome == MethodOutcome::Rejected) {
        const JSValue& error = state->result.Value;
        result.code = error["code"].AsString();
        result.message = error["message"].AsString();
        result.userInfo = ToJson(error["userInfo"]);
    } else {
        result.resolved = true;
        result.value = ToJson(state->result.Value);
    }
    return result;
}

int TestRuntime::PendingPromise::Settlements() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->settlements;
}

std::vector<EmittedEvent> TestRuntime::Events() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->events;
}

bool TestRuntime::WaitForEvents(size_t n, std::chrono::milliseconds timeout) {
    return PumpUntil([&] { return Events().size() >= n; }, timeout);
}

void TestRuntime::ClearEvents() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->events.clear();
}

std::vector<std::string> TestRuntime::ModuleNames() const {
    std::vector<std::string> names;
    for (const auto& name : m_instance->ModuleNames()) names.push_back(WideToUtf8(name));
    return names;
}

void TestRuntime::DestroyModule(const std::string& module) {
    m_instance->DestroyModule(Utf8ToWide(module));
}

std::unique_ptr<TestRuntime> RuntimeOfAnEndedThread() {
    std::unique_ptr<TestRuntime> runtime;
    std::thread maker([&runtime] { runtime = std::make_unique<TestRuntime>(); });
    maker.join();
    return runtime;
}

}  // namespace HalvotraWindows::Testing
