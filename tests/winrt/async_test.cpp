/*
 * Tests for the coroutine helpers. They check which thread each awaiter resumes on: the caller's
 * own single-threaded-apartment thread after the message loop runs, or the completing thread for
 * multithreaded or non-COM threads. They also check that exceptions reach the awaiter as
 * hresult_error with a fixed code and message, and that blocking get returns results and failures.
 * resume_foreground is covered last: with a real runtime's UI dispatcher, and with scripted
 * dispatchers that refuse, keep or drop the posted work. Each coroutine writes into a caller-owned
 * outcome struct and sets an atomic done flag, which the test waits on through PumpUntil.
 */
#include "platform/winrt/Async.h"

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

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

// Thread ids seen around one await; done is atomic because the continuation may run on another
// thread than the test.
struct Resumption {
    DWORD before = 0;
    DWORD completer = 0;
    DWORD after = 0;
    std::atomic<bool> done{false};
};

// Takes the Resumption by reference, so the caller must keep it alive until done is set.
fire_and_forget AwaitAndRecord(IAsyncOperation<DWORD> operation, Resumption& r) {
    r.before = GetCurrentThreadId();
    r.completer = co_await operation;
    r.after = GetCurrentThreadId();
    r.done = true;
}

// Convenience overload that starts its own pool operation with the default 20 ms pause.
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
    // Leaves time for a continuation that wrongly ran inline on the pool thread to finish before
    // done is checked.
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
        // With the parameter false the thread never touches COM, which is the second case the
        // suite covers.
        if (initialiseCom) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        AwaitAndRecord(r);
        if (initialiseCom) CoUninitialize();
    });
    // The worker may exit before its continuation runs; r lives in the test's scope, so the
    // pool-thread continuation can still write to it.
    worker.join();
    ASSERT_TRUE(PumpUntil([&] { return r.done.load(); }, 10s));
    EXPECT_NE(r.completer, r.before);
    EXPECT_EQ(r.after, r.completer);
}

INSTANTIATE_TEST_SUITE_P(ComOrNot, AsyncMta, testing::Bool());

TEST(Async, FinishedOperationContinuesWithoutSuspending) {
    // A coroutine with no await finishes inside its own call, so it is already done when returned.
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
    // Each case runs twice: the exception is thrown on a pool thread after a suspension, or
    // synchronously before the coroutine first suspends.
    for (bool onPool : {true, false}) {
        SCOPED_TRACE(onPool ? "thrown on the pool" : "thrown before the first wait");
        FailureOutcome out;
        AwaitFailure(onPool ? FailOnPool(c.thrower) : FailAtOnce(c.thrower), out);
        ASSERT_TRUE(PumpUntil([&] { return out.done.load(); }, 10s));
        EXPECT_EQ(out.code, c.code);
        EXPECT_EQ(out.message, c.message);
    }
}

// Expected mapping: hresult_error keeps its code with the system message text, std::out_of_range
// becomes E_BOUNDS, invalid_argument becomes E_INVALIDARG and runtime_error becomes E_FAIL. The
// narrow messages must come through as the listed wide text, including the non-ASCII one. The name
// field becomes each test's suffix.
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
    // get blocks this thread while the operation completes on a pool thread, so the returned id
    // differs from ours.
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
            // Each resolve or reject callback bumps its counter, so a promise settled twice, or
            // rejected as destroyed, changes the totals.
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
    // Waits a little longer so a late extra settlement would show up as a count above kRuns.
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

// ---- resume_foreground ----

using Microsoft::ReactNative::IReactDispatcher;
using Microsoft::ReactNative::ReactDispatcher;

constexpr HRESULT kNoTaskQueue = static_cast<HRESULT>(0x800701AB);

struct SwitchOutcome {
    std::atomic<bool> done{false};
    DWORD before = 0;
    DWORD after = 0;
    HRESULT code = S_OK;
};

// From a thread-pool thread to the dispatcher's thread.
fire_and_forget SwitchFromPool(ReactDispatcher dispatcher, SwitchOutcome& out) {
    try {
        co_await resume_background();
        out.before = GetCurrentThreadId();
        co_await resume_foreground(std::move(dispatcher));
        out.after = GetCurrentThreadId();
    } catch (const hresult_error& e) {
        out.code = e.code();
        out.after = GetCurrentThreadId();
    }
    out.done = true;
}

TEST(ResumeForeground, ContinuesOnTheDispatchersThreadBehindTheWorkPostedBefore) {
    HalvotraWindows::Testing::TestRuntime rt;
    const ReactDispatcher dispatcher = rt.Instance().UIDispatcher();
    ASSERT_TRUE(dispatcher);
    std::atomic<int> order{0};
    int earlier = 0;
    int switched = 0;
    // Queued first, so this work takes order value 1; the switch below must run after it and get
    // 2.
    dispatcher.Post([&] { earlier = ++order; });
    // Already on the dispatcher's thread: the switch still waits its turn.
    [](ReactDispatcher d, std::atomic<int>& o, int& at) -> fire_and_forget {
        co_await resume_foreground(std::move(d));
        at = ++o;
    }(dispatcher, order, switched);
    EXPECT_EQ(switched, 0) << "continued without waiting for the dispatcher";
    SwitchOutcome out;
    // This second switch starts from a pool thread; it does not touch order, so only its thread
    // ids are checked.
    SwitchFromPool(dispatcher, out);
    ASSERT_TRUE(PumpUntil([&] { return out.done.load() && switched != 0; }, 10s));
    EXPECT_EQ(earlier, 1);
    EXPECT_EQ(switched, 2);
    EXPECT_EQ(out.code, S_OK);
    EXPECT_NE(out.before, GetCurrentThreadId());
    EXPECT_EQ(out.after, GetCurrentThreadId());
}

// A dispatcher of the test's own making: it refuses, keeps or drops what it is given.
class ScriptedDispatcher final : public IReactDispatcher {
public:
    enum class Mode { Refuse, Keep, DropAtOnce };
    explicit ScriptedDispatcher(Mode mode) : m_mode(mode) {}
    // Never claims thread access, so resume_foreground cannot continue inline and must go through
    // Post.
    bool HasThreadAccess() const override { return false; }
    void Post(std::function<void()> work) override {
        // Refuse throws from Post, Keep stores the work, and DropAtOnce returns without storing
        // it, so the work is destroyed unrun when Post ends.
        if (m_mode == Mode::Refuse) throw hresult_error(E_ABORT, L"refused");
        if (m_mode == Mode::Keep) kept.push_back(std::move(work));
    }
    std::vector<std::function<void()>> kept;

private:
    Mode m_mode;
};

TEST(ResumeForeground, ASwitchThatCannotBeMadeFailsInTheCoroutine) {
    {
        SCOPED_TRACE("no dispatcher");
        SwitchOutcome out;
        // A default-constructed ReactDispatcher holds no dispatcher, so there is nowhere to post
        // the switch.
        SwitchFromPool(ReactDispatcher(), out);
        ASSERT_TRUE(PumpUntil([&] { return out.done.load(); }, 10s));
        EXPECT_EQ(out.code, kNoTaskQueue);
        EXPECT_EQ(out.after, out.before) << "the coroutine goes on where it was";
    }
    {
        SCOPED_TRACE("refused");
        SwitchOutcome out;
        SwitchFromPool(
            ReactDispatcher(std::make_shared<ScriptedDispatcher>(ScriptedDispatcher::Mode::Refuse)),
            out);
        ASSERT_TRUE(PumpUntil([&] { return out.done.load(); }, 10s));
        EXPECT_EQ(out.code, E_ABORT);
    }
    {
        SCOPED_TRACE("dropped while posting");
        SwitchOutcome out;
        SwitchFromPool(ReactDispatcher(std::make_shared<ScriptedDispatcher>(
                           ScriptedDispatcher::Mode::DropAtOnce)),
                       out);
        ASSERT_TRUE(PumpUntil([&] { return out.done.load(); }, 10s));
        EXPECT_EQ(out.code, kNoTaskQueue);
    }
}

// Work the dispatcher took and later let go unrun resumes the coroutine with the failure, on the
// thread that let it go; the coroutine held no reference to the dispatcher meanwhile.
TEST(ResumeForeground, WorkTheDispatcherDropsLaterResumesWithTheFailure) {
    // The weak_ptr lets the test see whether anything besides keeper still owns the dispatcher.
    auto keeper = std::make_shared<ScriptedDispatcher>(ScriptedDispatcher::Mode::Keep);
    const std::weak_ptr<ScriptedDispatcher> watch = keeper;
    SwitchOutcome out;
    SwitchFromPool(ReactDispatcher(keeper), out);
    // Waits until the pool thread has posted the switch into kept.
    ASSERT_TRUE(PumpUntil([&] { return !keeper->kept.empty(); }, 10s));
    EXPECT_FALSE(out.done.load());
    // Copies of the work share one continuation: the first copy going resumes nothing.
    std::vector<std::function<void()>> kept = std::move(keeper->kept);
    kept.push_back(kept.front());
    kept.pop_back();
    EXPECT_FALSE(out.done.load());
    // Dropping the test's reference must destroy the dispatcher, even though the work it took is
    // still alive in kept.
    keeper.reset();
    EXPECT_TRUE(watch.expired()) << "the waiting coroutine keeps the dispatcher alive";
    // Destroying the last copy of the work resumes the coroutine synchronously on this thread, so
    // done is true without any pumping.
    kept.clear();
    ASSERT_TRUE(out.done.load());
    EXPECT_EQ(out.code, kNoTaskQueue);
    EXPECT_EQ(out.after, GetCurrentThreadId());
}

// The runtime goes away with the switch still queued: the coroutine resumes with the failure
// instead of staying suspended with whatever it holds.
TEST(ResumeForeground, ARuntimeTornDownWithTheSwitchQueuedResumesTheCoroutine) {
    // Held through unique_ptr so the runtime can be destroyed in the middle of the test.
    auto rt = std::make_unique<HalvotraWindows::Testing::TestRuntime>();
    SwitchOutcome out;
    [](ReactDispatcher d, SwitchOutcome& o) -> fire_and_forget {
        try {
            co_await resume_foreground(std::move(d));
            o.after = GetCurrentThreadId();
        } catch (const hresult_error& e) {
            o.code = e.code();
        }
        o.done = true;
    }(rt->Instance().UIDispatcher(), out);
    // The switch is queued but nothing has pumped messages, so the coroutine is still suspended.
    EXPECT_FALSE(out.done.load());
    rt.reset();  // no message was pumped: the switch never ran
    EXPECT_TRUE(out.done.load());
    // Tearing down the runtime discards the queued switch, and the coroutine resumes with
    // kNoTaskQueue.
    EXPECT_EQ(out.code, kNoTaskQueue);
}

}  // namespace
