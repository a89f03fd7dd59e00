#pragma once
// A real main window (published as MainWindowHandle), the scripted browser engine and a runtime
// that drives the web-engine modules as JavaScript does. Each test starts from a fresh process-
// wide view record.
#include <windows.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/CompReactPackageProvider.h"
#include "common/MainWindow.h"
#include "common/WindowDpi.h"
#include "modules/webengines/CallEngineControl.h"
#include "modules/webengines/MeetWebViewControl.h"
#include "modules/webengines/WebViewShared.h"
#include "tests/support/ScriptedBrowser.h"
#include "testkit/TestRuntime.h"

namespace HalvotraWindows::Testing {

// The bridge script as pages must receive it, written out independently of the module's copy.
inline const std::wstring kExpectedBridgeScript =
    L"window.ReactNativeWebView={postMessage:function(d){window.chrome.webview.postMessage(String("
    L"d)"
    L");}};";

inline UINT g_testDpi = 96;
inline UINT WINAPI TestDpi(HWND) {
    return g_testDpi;
}

inline RECT WindowRectOf(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

// The window's rectangle in its parent's client coordinates.
inline RECT RectInParent(HWND window) {
    RECT rect = WindowRectOf(window);
    MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

inline bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline std::string Describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

class WebEngineTest : public testing::Test {
protected:
    void SetUp() override {
        ResetCallEngineForTesting();
        ResetMeetViewForTesting();
        main = CreateWindowExW(0, L"STATIC", L"main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 400,
                               300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(main, nullptr);
        MainWindowHandle = main;
        engine = std::make_unique<ScriptedBrowser::Engine>(kExpectedBridgeScript);
        runtime = std::make_unique<TestRuntime>();
    }
    void TearDown() override {
        if (engine) {
            EXPECT_EQ(engine->OffThreadCalls(), 0) << "a browser call came off the main thread";
            EXPECT_EQ(engine->HandlerFailures(), 0) << "an event handler reported a failure";
        }
        runtime.reset();
        ResetCallEngineForTesting();
        ResetMeetViewForTesting();
        if (engine) {
            EXPECT_EQ(engine->LiveControllers(), 0) << "a controller reference leaked";
            EXPECT_EQ(engine->LiveEnvironments(), 0) << "an environment reference leaked";
        }
        engine.reset();
        SetWindowDpiReaderForTesting(nullptr);
        MainWindowHandle = nullptr;
        if (main) DestroyWindow(main);
        PumpFor(std::chrono::milliseconds(0));
    }

    // Gives the main window a client area of exactly width by height.
    void SetClientSize(int width, int height) {
        RECT rect{0, 0, width, height};
        AdjustWindowRectEx(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0);
        SetWindowPos(main, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT client{};
        GetClientRect(main, &client);
        ASSERT_EQ(client.right, width);
        ASSERT_EQ(client.bottom, height);
    }

    void UseDpi(UINT dpi) {
        g_testDpi = dpi;
        SetWindowDpiReaderForTesting(TestDpi);
    }

    // Waits until everything posted so far to the main thread (dispatcher work, browser
    // completions and navigations) has run.
    void Settle() {
        for (int round = 0; round < 3; ++round) {
            auto ran = std::make_shared<bool>(false);
            runtime->Instance().UIDispatcher().Post([ran] { *ran = true; });
            ASSERT_TRUE(PumpUntil([&] { return *ran && engine->PendingWork() == 0; }));
        }
    }

    // Waits until the methods called so far have run on the JavaScript thread and the work they
    // posted has run on the main thread (browser work that is held stays waiting).
    void ReachMainThread() {
        auto reached = std::make_shared<std::atomic<bool>>(false);
        const auto dispatcher = runtime->Instance().UIDispatcher();
        runtime->Instance().PostToJSThread(
            [dispatcher, reached] { dispatcher.Post([reached] { *reached = true; }); });
        ASSERT_TRUE(PumpUntil([&] { return reached->load(); }));
    }

    // Calls a fire-and-forget method and waits for its main-thread step.
    void CallAndSettle(const std::string& module, const std::string& method,
                       json args = json::array()) {
        runtime->Call(module, method, std::move(args));
        Settle();
    }

    std::vector<EmittedEvent> EventsNamed(const std::string& name) const {
        std::vector<EmittedEvent> named;
        for (auto& event : runtime->Events())
            if (event.name == name) named.push_back(event);
        return named;
    }

    HWND main = nullptr;
    std::unique_ptr<ScriptedBrowser::Engine> engine;
    std::unique_ptr<TestRuntime> runtime;
};

// A second runtime whose every event emission fails, as a runtime that is being torn down or out
// of memory would: its module objects, once made, own the sinks. Counts the emissions tried.
class RuntimeWhoseEmitterThrows {
public:
    RuntimeWhoseEmitterThrows() {
        Microsoft::ReactNative::ReactInstanceOptions options;
        options.PackageProviders.push_back(std::make_shared<CompReactPackageProvider>());
        options.EventHandler = [attempts = m_attempts](const std::wstring&, const std::wstring&,
                                                       const Microsoft::ReactNative::JSValue&) {
            ++*attempts;
            throw std::runtime_error("the runtime is gone");
        };
        m_instance = Microsoft::ReactNative::ReactInstance::Create(std::move(options));
    }
    // Makes the module's object in this runtime, which takes the module's sinks.
    void MakeModule(const std::wstring& module) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        m_instance->CallMethod(module, L"addListener", {Microsoft::ReactNative::JSValue("x")},
                               [done](Microsoft::ReactNative::MethodResult) { *done = true; });
        ASSERT_TRUE(PumpUntil([&] { return done->load(); }));
    }
    int Attempts() const { return *m_attempts; }

private:
    std::shared_ptr<std::atomic<int>> m_attempts = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Microsoft::ReactNative::ReactInstance> m_instance;
};

}  // namespace HalvotraWindows::Testing
