// Failures swallowed on purpose leave a line in the debug output, where a debugger or a viewer
// shows it; JavaScript hears nothing of them.
#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "common/Trace.h"
#include "host/FileDropTarget.h"
#include "modules/device/RandomValuesModule.h"
#include "platform/react/EventSource.h"
#include "platform/react/MainThread.h"
#include "platform/winrt/Async.h"
#include "tests/support/DebugOutput.h"
#include "testkit/TestRuntime.h"

namespace HalvotraWindows {
namespace {

using Testing::DebugOutputListener;
using Testing::json;
using Testing::TestRuntime;

// Each line is "Halvotra: ", the place and the failure; a thrown standard exception gives its
// what() text, anything else "unknown exception", and a code is written as eight hexadecimal
// digits.
TEST(Trace, ALineNamesThePlaceAndTheFailure) {
    DebugOutputListener listener;
    ASSERT_TRUE(listener.Listening());
    Trace("Here", "what went wrong");
    TraceCode("There", 0x80070005);
    try {
        throw std::runtime_error("boom");
    } catch (...) {
        TraceCurrentException("Catcher");
    }
    try {
        throw 7;
    } catch (...) {
        TraceCurrentException("Other");
    }
    // Each expected line is waited for by its exact text, trailing newline included.
    for (const char* line : {"Halvotra: Here: what went wrong\n", "Halvotra: There: 0x80070005\n",
                             "Halvotra: Catcher: boom\n", "Halvotra: Other: unknown exception\n"}) {
        EXPECT_TRUE(listener.WaitForLine(line)) << line;
    }
}

// Has the shape of BCryptGenRandom and always fails, so the module's failure branch runs.
NTSTATUS WINAPI FailingGenerator(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG) {
    return static_cast<NTSTATUS>(0xC0000001L);  // STATUS_UNSUCCESSFUL
}

TEST(Trace, AFailedRandomDrawIsTracedWhileJavaScriptGetsAnEmptyString) {
    DebugOutputListener listener;
    ASSERT_TRUE(listener.Listening());
    TestRuntime rt;
    // The generator is replaced only around the one call and cleared with nullptr, so later tests
    // draw real random bytes.
    SetRandomGeneratorForTesting(FailingGenerator);
    const json text = rt.CallSync("RNGetRandomValues", "getRandomBase64", json::array({16}));
    SetRandomGeneratorForTesting(nullptr);
    EXPECT_EQ(text, "");
    // The NTSTATUS appears in the same hexadecimal form as the HRESULT given to TraceCode above.
    EXPECT_TRUE(listener.WaitForLine("Halvotra: RNGetRandomValues generator: 0xC0000001\n"));
}

TEST(Trace, ARefusedDropRegistrationIsTraced) {
    DebugOutputListener listener;
    ASSERT_TRUE(listener.Listening());
    HWND window = CreateWindowExW(0, L"STATIC", L"drop", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    // The second registration for the same window fails with DRAGDROP_E_ALREADYREGISTERED, the
    // code in the expected line; RevokeDragDrop then undoes the first before the window goes.
    RegisterFileDropTarget(window);
    RegisterFileDropTarget(window);  // the window has its target already
    RevokeDragDrop(window);
    DestroyWindow(window);
    EXPECT_TRUE(listener.WaitForLine("Halvotra: RegisterFileDropTarget: 0x80040101\n"));
    // Ties the literal in the expected line to the named constant.
    EXPECT_EQ(DRAGDROP_E_ALREADYREGISTERED, static_cast<HRESULT>(0x80040101));
}

// An event whose receiver throws (the runtime failing to emit it) is lost, but not silently.
TEST(Trace, AnEventThatCannotBeRaisedIsTracedUnderItsName) {
    DebugOutputListener listener;
    ASSERT_TRUE(listener.Listening());
    struct Failing {
        void Hear(int) { throw std::runtime_error("the runtime is gone"); }
    };
    EventSource<int> source("probeEvent");
    const auto receiver = std::make_shared<Failing>();
    // The receiver is bound through a weak_ptr and is still alive when Raise runs, so Hear is
    // called and its exception is traced under the event's name.
    const EventRevoker revoker = source.Bind(std::weak_ptr(receiver), &Failing::Hear);
    source.Raise(1);
    EXPECT_TRUE(listener.WaitForLine("Halvotra: probeEvent: the runtime is gone\n"));
}

// Work the main thread cannot take is dropped, never silently.
TEST(Trace, WorkTheMainThreadCannotTakeIsTraced) {
    DebugOutputListener listener;
    ASSERT_TRUE(listener.Listening());
    // A runtime without the UI dispatcher has nowhere to queue the work; the ended thread's
    // runtime refuses it for a reason whose text is not checked, only the line's start.
    TestRuntime headless(TestRuntime::Options{.useUIDispatcher = false});
    RunOnMainThread(headless.Instance().Context(), "probe without dispatcher", [] {});
    const auto refusing = Testing::RuntimeOfAnEndedThread();
    RunOnMainThread(refusing->Instance().Context(), "probe refused", [] {});
    EXPECT_TRUE(listener.WaitForLine(
        "Halvotra: probe without dispatcher: no main-thread dispatcher: the work is dropped\n"));
    EXPECT_TRUE(listener.WaitForLine("Halvotra: probe refused: "));
}

// A coroutine whose failure escapes its border ends alone, traced; the process goes on.
winrt::fire_and_forget ThrowAfterAWait(std::atomic<bool>& reached) {
    // After switching to a background thread the coroutine has already returned to its caller, so
    // nothing on the test's stack can catch the throw.
    co_await winrt::resume_background();
    reached = true;
    throw std::runtime_error("escaped on purpose");
}

TEST(Trace, AFailureThatEscapesAFireAndForgetCoroutineIsTraced) {
    DebugOutputListener listener;
    ASSERT_TRUE(listener.Listening());
    std::atomic<bool> reached{false};
    ThrowAfterAWait(reached);
    EXPECT_TRUE(listener.WaitForLine(
        "Halvotra: fire_and_forget: escaped its border: escaped on purpose\n"));
    // Checked once the line is seen, which shows the trace came after the wait.
    EXPECT_TRUE(reached);
}

}  // namespace
}  // namespace HalvotraWindows
