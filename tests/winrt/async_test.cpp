#include "platform/winrt/Async.h"

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "platform/react/ReactPromise.h"
#include "platform/winrt/Error.h"
#include "tests/support/SystemText.h"
#include "testkit/TestRuntime.h"

using namespace winrt;
using namespace winrt::Windows::Foundation;
using HalvotraWindows::Testing::PumpUntil;
using HalvotraWindows::Testing::Win32MessageText;
using namespace std::chrono_literals;

namespace {

// Completes on a thread-pool thread after a short pause and gives that thread's id.
IAsyncOperation<DWORD> CompleteOnPool(DWORD pauseMs = 20) {
    co_await resume_background();
    Sleep(pauseMs);
    co_return GetCurrentThreadId();
}

struct Resumption {
    DWORD before = 0;
    DWORD completer = 0;
    DWORD after = 0;
    std::atomic<bool> done{false};
};

fire_and_forget AwaitAndRecord(IAsyncOperation<DWORD> operation, Resumption& r) {
    r.before = GetCurrentThreadId();
    r.completer = co_await operation;
    r.after = GetCurrentThreadId();
    r.done = true;
}

fire_and_forget AwaitAndRecord(Resumption& r) {
    return AwaitAndRecord(CompleteOnPool(), r);
}

TEST(Async, StaAwaiterResumesOnItsOwnThread) {
    Resumption r;
    AwaitAndRecord(r);
    ASSERT_TRUE(PumpUntil([&] { return r.done.load(); }, 10s));
    EXPECT_EQ(r.before, GetCurrentThreadId());
    EXPECT_NE(r.completer, GetCurrentThreadId());
    EXPECT_EQ(r.after, GetCurrentThreadId());
}

TEST(Async, StaContinuationWaitsForTheMessageLoop) {
    Resumption r;
    const IAsyncOperation<DWORD> operation = CompleteOnPool();
    AwaitAndRecord(operation, r);
    // Without pumping, the continuation cannot run even once the operation has finished; a
    // continuation run on the completing thread instead would show here.
    for (int i = 0; i < 10000 && !operation.IsDone(); ++i) Sleep(1);
    ASSERT_TRUE(operation.IsDone());
    Sleep(100);
    EXPECT_FALSE(r.done.load());
    ASSERT_TRUE(PumpUntil([&] { return r.done.load(); }, 10s));
    EXPECT_EQ(r.after, GetCurrentThreadId());
}

// A thread in the multithreaded apartment, or one that never initialised COM, continues inline
// on the thread that completed the operation.
class AsyncMta : public testing::TestWithParam<bool> {};

TEST_P(AsyncMta, AwaiterResumesOnTheCompletingThread) {
    const bool initialiseCom = GetParam();
    Resumption r;
    std::thread worker([&] {
        if (initialiseCom) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        AwaitAndRecord(r);
        if (initialiseCom) CoUninitialize();
    });
    worker.join();
    ASSERT_TRUE(PumpUntil([&] { return r.done.load(); }, 10s));
    EXPECT_NE(r.completer, r.before);
    EXPECT_EQ(r.after, r.completer);
}

INSTANTIATE_TEST_SUITE_P(ComOrNot, AsyncMta, testing::Bool());

TEST(Async, FinishedOperationContinuesWithoutSuspending) {
    auto ready = []() -> IAsyncOperation<int> { co_return 7; }();
    EXPECT_TRUE(ready.IsDone());
    DWORD after = 0;
    int value = 0;
    [](IAsyncOperation<int> op, int& v, DWORD& thread) -> fire_and_forget {
        v = co_await op;
        thread = GetCurrentThreadId();
    }(ready, value, after);
    // No pumping needed: the await did not suspend.
    EXPECT_EQ(value, 7);
    EXPECT_EQ(after, GetCurrentThreadId());
}

struct FailureCase {
    const char* name;
    std::function<void()> thrower;
    HRESULT code;
    std::wstring message;
};

IAsyncAction FailOnPool(std::function<void()> thrower) {
    co_await resume_background();
    thrower();
}

IAsyncAction FailAtOnce(std::function<void()> thrower) {
    thrower();
    co_return;
}

struct FailureOutcome {
    std::atomic<bool> done{false};
    HRESULT code = S_OK;
    std::wstring message;
};

// A free coroutine (a capturing lambda's captures would not outlive its first wait).
fire_and_forget AwaitFailure(IAsyncAction action, FailureOutcome& out) {
    try {
        co_await action;
    } catch (const hresult_error& e) {
        out.code = e.code();
        out.message = e.message();
    }
    out.done = true;
}

class AsyncFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(AsyncFailure, TravelsToTheAwaiterAsAPlatformError) {
    const FailureCase& c = GetParam();
    for (bool onPool : {true, false}) {
        SCOPED_TRACE(onPool ? "thrown on the pool" : "thrown before the first wait");
        FailureOutcome out;
        AwaitFailure(onPool ? FailOnPool(c.thrower) : FailAtOnce(c.thrower), out);
        ASSERT_TRUE(PumpUntil([&] { return out.done.load(); }, 10s));
        EXPECT_EQ(out.code, c.code);
        EXPECT_EQ(out.message, c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AsyncFailure,
    testing::Values(
        FailureCase{"hresult",
                    [] { throw hresult_error(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)); },
                    HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                    Win32MessageText(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))},
        FailureCase{"out_of_range", [] { throw std::out_of_range("index 9"); }, E_BOUNDS,
                    L"index 9"},
        FailureCase{"invalid_argument", [] { throw std::invalid_argument("bad w\xC3\xA9rd"); },
                    E_INVALIDARG, L"bad w\u00e9rd"},
        FailureCase{"runtime_error", [] { throw std::runtime_error("broke"); }, E_FAIL, L"broke"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Async, GetBlocksForTheResultOrTheFailure) {
    EXPECT_NE(CompleteOnPool(50).get(), GetCurrentThreadId());
    try {
        FailOnPool([] { throw std::out_of_range("late"); }).get();
        FAIL() << "no failure";
    } catch (const hresult_error& e) {
        EXPECT_EQ(e.code(), E_BOUNDS);
    }
}

// Completion racing with the await: every continuation runs exactly once and settles its promise
// exactly once, never "Promise destroyed.".
TEST(Async, EachPromiseIsSettledExactlyOnce) {
    using Microsoft::ReactNative::JSValue;
    using Microsoft::ReactNative::ReactPromise;
    constexpr int kRuns = 400;
    std::atomic<int> resolved{0};
    std::atomic<int> rejected{0};
    std::thread worker([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        for (int i = 0; i < kRuns; ++i) {
            ReactPromise<int> promise([&](JSValue) { ++resolved; }, [&](JSValue) { ++rejected; });
            [](ReactPromise<int> p, DWORD pause) -> fire_and_forget {
                co_await CompleteOnPool(pause);
                p.Resolve(1);
            }(promise, static_cast<DWORD>(i % 3));
        }
        CoUninitialize();
    });
    worker.join();
    ASSERT_TRUE(PumpUntil([&] { return resolved.load() + rejected.load() >= kRuns; }, 60s));
    Sleep(100);
    EXPECT_EQ(resolved.load(), kRuns);
    EXPECT_EQ(rejected.load(), 0);
}

TEST(Async, ActionCompletesAfterItsBackgroundWork) {
    std::atomic<int> steps{0};
    auto action = [](std::atomic<int>& s) -> IAsyncAction {
        co_await resume_background();
        Sleep(30);
        ++s;
    }(steps);
    action.get();
    EXPECT_EQ(steps.load(), 1);
    EXPECT_TRUE(action.IsDone());
}

}  // namespace
