// Failures swallowed on purpose leave a line in the debug output, where a debugger or a viewer
// shows it; JavaScript hears nothing of them.
#include <windows.h>
#include <ole2.h>

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "common/Trace.h"
#include "host/FileDropTarget.h"
#include "modules/device/RandomValuesModule.h"
#include "tests/support/DebugOutput.h"
#include "testkit/TestRuntime.h"

namespace HalvotraWindows {
namespace {

using Testing::DebugOutputListener;
using Testing::json;
using Testing::TestRuntime;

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
    for (const char* line : {"Halvotra: Here: what went wrong\n", "Halvotra: There: 0x80070005\n",
                             "Halvotra: Catcher: boom\n", "Halvotra: Other: unknown exception\n"}) {
        EXPECT_TRUE(listener.WaitForLine(line)) << line;
    }
}

NTSTATUS WINAPI FailingGenerator(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG) {
    return static_cast<NTSTATUS>(0xC0000001L);  // STATUS_UNSUCCESSFUL
}

TEST(Trace, AFailedRandomDrawIsTracedWhileJavaScriptGetsAnEmptyString) {
    DebugOutputListener listener;
    ASSERT_TRUE(listener.Listening());
    TestRuntime rt;
    SetRandomGeneratorForTesting(FailingGenerator);
    const json text = rt.CallSync("RNGetRandomValues", "getRandomBase64", json::array({16}));
    SetRandomGeneratorForTesting(nullptr);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(listener.WaitForLine("Halvotra: RNGetRandomValues generator: 0xC0000001\n"));
}

TEST(Trace, ARefusedDropRegistrationIsTraced) {
    DebugOutputListener listener;
    ASSERT_TRUE(listener.Listening());
    HWND window = CreateWindowExW(0, L"STATIC", L"drop", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    RegisterFileDropTarget(window);
    RegisterFileDropTarget(window);  // the window has its target already
    RevokeDragDrop(window);
    DestroyWindow(window);
    EXPECT_TRUE(listener.WaitForLine("Halvotra: RegisterFileDropTarget: 0x80040101\n"));
    EXPECT_EQ(DRAGDROP_E_ALREADYREGISTERED, static_cast<HRESULT>(0x80040101));
}

}  // namespace
}  // namespace HalvotraWindows
