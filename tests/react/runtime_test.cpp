// The runtime stand-in driven the way JavaScript drives it: argument reading, the three method
// kinds, promise settling, initialiser order and event emission, through a module defined here.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/react/ModuleRegistrar.h"
#include "testkit/TestRuntime.h"

using namespace Microsoft::ReactNative;
using namespace HalvotraWindows::Testing;

namespace HalvotraWindows {

struct ProbeState {
    std::vector<std::string> log;
    DWORD callThread = 0;
    DWORD uiThread = 0;
    ReactPromise<std::string>* keptPromise = nullptr;
};
ProbeState g_probe;
std::optional<ReactPromise<std::string>> g_heldPromise;

class ProbeModule {
public:
    ReactEvent<JSValueObject> changed;
    ReactEvent<std::string> said;

    static void RegisterMembers(ModuleRegistrar<ProbeModule>& r) {
        r.Initializer(&ProbeModule::Initialize);
        r.SyncMethod(L"echo", &ProbeModule::echo);
        r.SyncMethod(L"three", &ProbeModule::three);
        r.Method(L"note", &ProbeModule::note);
        r.Method(L"settleTwice", &ProbeModule::settleTwice);
        r.Method(L"rejectWithCode", &ProbeModule::rejectWithCode);
        r.Method(L"drop", &ProbeModule::drop);
        r.Method(L"hold", &ProbeModule::hold);
        r.Method(L"onUi", &ProbeModule::onUi);
        r.Method(L"emit", &ProbeModule::emit);
        r.Method(L"emitAndCatch", &ProbeModule::emitAndCatch);
        r.Event(L"changed", &ProbeModule::changed);
        r.Event(L"said", &ProbeModule::said);
    }

    void Initialize(const ReactContext& context) {
        m_context = context;
        // Event fields are bound before the module's own initialiser runs.
        g_probe.log.push_back(std::string("init:") + (changed ? "bound" : "empty"));
    }
    JSValue echo(JSValue value) { return value; }
    JSValueObject three(std::string text, double number, JSValue any) {
        JSValueObject result;
        result["text"] = text;
        result["number"] = number;
        result["any"] = any;
        return result;
    }
    void note(std::string text) {
        g_probe.callThread = GetCurrentThreadId();
        g_probe.log.push_back("note:" + text);
    }
    void settleTwice(ReactPromise<std::string> promise) {
        // From two threads at once: exactly one settlement may reach JavaScript.
        std::thread a([promise] { promise.Resolve("first"); });
        std::thread b([promise] { promise.Reject("second"); });
        a.join();
        b.join();
        promise.Resolve("third");
    }
    void rejectWithCode(ReactPromise<bool> promise) {
        ReactError error;
        error.Code = "OPERATION_CANCELED";
        error.Message = "User canceled";
        promise.Reject(error);
    }
    void drop(ReactPromise<bool>) {}
    void hold(ReactPromise<std::string> promise) { g_heldPromise = promise; }
    void onUi(ReactPromise<double> promise) {
        auto dispatcher = m_context.UIDispatcher();
        if (!dispatcher) return;  // dropped: "Promise destroyed."
        dispatcher.Post([promise] {
            g_probe.uiThread = GetCurrentThreadId();
            promise.Resolve(1);
        });
    }
    void emit(std::string text) {
        JSValueObject payload;
        payload["text"] = text;
        changed(std::move(payload));
        said(text);
    }
    // What the runtime throws while emitting reaches the module, which keeps it.
    void emitAndCatch(std::string text) {
        try {
            said(text);
            g_probe.log.push_back("emitted");
        } catch (const std::exception& e) {
            g_probe.log.push_back(std::string("caught:") + e.what());
        }
    }

private:
    ReactContext m_context;
};

HALVOTRA_MODULE_REGISTRATION(ProbeModule);

class ProbePackage final : public IReactPackageProvider {
public:
    int32_t CreatePackage(IReactPackageBuilder& builder) noexcept override {
        builder.AddTurboModule(ProbeModuleRegistration.ModuleName,
                               ProbeModuleRegistration.MakeModuleProvider());
        return 0;
    }
    std::wstring GetRuntimeClassName() const override { return L"Probe"; }
    std::vector<std::wstring> GetIids() const override { return {}; }
};

}  // namespace HalvotraWindows

namespace {

using HalvotraWindows::g_probe;

TestRuntime::Options ProbeOptions(bool ui = true) {
    TestRuntime::Options options;
    options.providers = {std::make_shared<HalvotraWindows::ProbePackage>()};
    options.useUIDispatcher = ui;
    return options;
}

TEST(Runtime, ArgumentsAreReadInOrderMissingOnesEmptyExtraOnesDropped) {
    TestRuntime rt(ProbeOptions());
    EXPECT_EQ(rt.CallSync("ProbeModule", "three", json::array({"a", 2.5, {{"k", 1}}, "extra"})),
              (json{{"text", "a"}, {"number", 2.5}, {"any", {{"k", 1}}}}));
    EXPECT_EQ(rt.CallSync("ProbeModule", "three", json::array({true})),
              (json{{"text", "true"}, {"number", 0}, {"any", nullptr}}));
    EXPECT_EQ(rt.CallSync("ProbeModule", "three", json::array({nullptr, "16", 1})),
              (json{{"text", ""}, {"number", 16}, {"any", 1}}));
    EXPECT_EQ(rt.CallSync("ProbeModule", "three", json::array({3.0, "x"})),
              (json{{"text", "3"}, {"number", 0}, {"any", nullptr}}));
    // The runtime hands arguments as an array; anything else reads as none.
    EXPECT_EQ(rt.CallSync("ProbeModule", "three", json{{"text", "a"}}),
              (json{{"text", ""}, {"number", 0}, {"any", nullptr}}));
}

TEST(Runtime, MethodsRunOnTheJavaScriptThreadAfterInitialisersInOrder) {
    g_probe = {};
    TestRuntime rt(ProbeOptions());
    rt.Call("ProbeModule", "note", json::array({"hi"}));
    EXPECT_EQ(g_probe.log, (std::vector<std::string>{"init:bound", "note:hi"}));
    EXPECT_NE(g_probe.callThread, GetCurrentThreadId());
}

TEST(Runtime, PromiseSettlesExactlyOnce) {
    TestRuntime rt(ProbeOptions());
    for (int i = 0; i < 20; ++i) {
        auto pending = rt.StartPromise("ProbeModule", "settleTwice");
        const PromiseResult result = pending.Wait();
        ASSERT_TRUE(result.settled);
        if (result.resolved) {
            EXPECT_EQ(result.value, "first");
        } else {
            EXPECT_EQ(result.code, "EUNSPECIFIED");
            EXPECT_EQ(result.message, "second");
        }
        // Calls run one at a time: once this one returns, settleTwice has made all three tries.
        rt.CallSync("ProbeModule", "echo", json::array({i}));
        EXPECT_EQ(pending.Settlements(), 1);
    }
}

TEST(Runtime, RejectionsCarryCodeMessageAndEmptyUserInfo) {
    TestRuntime rt(ProbeOptions());
    auto coded = rt.CallPromise("ProbeModule", "rejectWithCode");
    EXPECT_FALSE(coded.resolved);
    EXPECT_EQ(coded.code, "OPERATION_CANCELED");
    EXPECT_EQ(coded.message, "User canceled");
    EXPECT_EQ(coded.userInfo, json::object());

    auto dropped = rt.CallPromise("ProbeModule", "drop");
    ASSERT_TRUE(dropped.settled);
    EXPECT_EQ(dropped.code, "EUNSPECIFIED");
    EXPECT_EQ(dropped.message, "Promise destroyed.");
}

TEST(Runtime, PromiseRejectsOnlyWhenTheLastCopyGoes) {
    TestRuntime rt(ProbeOptions());
    auto pending = rt.StartPromise("ProbeModule", "hold");
    EXPECT_FALSE(pending.Wait(300ms).settled);  // the module still holds a copy
    HalvotraWindows::g_heldPromise.reset();
    auto result = pending.Wait();
    EXPECT_TRUE(result.settled);
    EXPECT_EQ(result.message, "Promise destroyed.");
}

TEST(Runtime, UIDispatcherRunsWorkOnTheMainThreadAndMayBeAbsent) {
    {
        TestRuntime rt(ProbeOptions());
        auto result = rt.CallPromise("ProbeModule", "onUi");
        EXPECT_TRUE(result.resolved);
        EXPECT_EQ(g_probe.uiThread, GetCurrentThreadId());
    }
    TestRuntime withoutUi(ProbeOptions(false));
    auto result = withoutUi.CallPromise("ProbeModule", "onUi");
    EXPECT_EQ(result.message, "Promise destroyed.");
}

TEST(Runtime, EventsGoOutThroughTheDeviceEmitterWithOneArgument) {
    TestRuntime rt(ProbeOptions());
    rt.Call("ProbeModule", "emit", json::array({"x"}));
    ASSERT_TRUE(rt.WaitForEvents(2));
    auto events = rt.Events();
    EXPECT_EQ(events[0].emitter, "RCTDeviceEventEmitter");
    EXPECT_EQ(events[0].name, "changed");
    EXPECT_EQ(events[0].argument, (json{{"text", "x"}}));
    EXPECT_EQ(events[1].name, "said");
    EXPECT_EQ(events[1].argument, "x");
}

TEST(Runtime, AnEmitterThatThrowsReachesTheModuleInsteadOfEndingTheProcess) {
    g_probe = {};
    ReactInstanceOptions options;
    options.PackageProviders = {std::make_shared<HalvotraWindows::ProbePackage>()};
    options.EventHandler = [](const std::wstring&, const std::wstring&, const JSValue&) {
        throw std::runtime_error("the runtime is gone");
    };
    const auto instance = ReactInstance::Create(std::move(options));
    const auto done = std::make_shared<std::atomic<bool>>(false);
    instance->CallMethod(L"ProbeModule", L"emitAndCatch", {JSValue("x")},
                         [done](MethodResult) { *done = true; });
    ASSERT_TRUE(PumpUntil([&] { return done->load(); }));
    EXPECT_EQ(g_probe.log, (std::vector<std::string>{"init:bound", "caught:the runtime is gone"}));
}

}  // namespace
