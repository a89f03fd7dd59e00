// Handing work to the main thread: posted work runs there in order; work that cannot be posted is
// dropped whole, and the caller learns why.
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/react/MainThread.h"
#include "platform/react/ReactPromise.h"
#include "testkit/TestRuntime.h"

namespace HalvotraWindows {
namespace {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::ReactPromise;
using Testing::PumpFor;
using Testing::PumpUntil;
using Testing::RuntimeOfAnEndedThread;
using Testing::TestRuntime;
using namespace std::chrono_literals;

// A promise whose settlement the test reads.
struct Settlement {
    // settled is atomic so the test thread can read it whichever thread settled the promise. The
    // reject callback writes message before it sets settled.
    std::atomic<bool> settled{false};
    std::string message;
};
// Resolve only flips settled. Reject also keeps the error's message, which the drop tests expect
// to be "Promise destroyed." once an unsettled promise is destroyed.
ReactPromise<bool> PromiseInto(const std::shared_ptr<Settlement>& into) {
    return ReactPromise<bool>([into](JSValue) { into->settled = true; },
                              [into](JSValue error) {
                                  into->message = error["message"].AsString();
                                  into->settled = true;
                              });
}

TEST(RunOnMainThread, WorkFromAnyThreadRunsOnTheMainThreadInPostingOrder) {
    TestRuntime rt;
    const auto context = rt.Instance().Context();
    auto ran = std::make_shared<std::vector<std::pair<int, DWORD>>>();
    std::vector<Handoff> handoffs;
    // Posting happens on another thread that is joined before any pumping, so the work can run
    // only while this thread pumps. The recorded thread id must then be the test thread's own.
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i) {
            // handoffs is filled only by the poster thread and is read only after the join.
            handoffs.push_back(RunOnMainThread(
                context, "test", [ran, i] { ran->emplace_back(i, GetCurrentThreadId()); }));
        }
    });
    poster.join();
    ASSERT_TRUE(PumpUntil([&] { return ran->size() == 3; }));
    EXPECT_EQ(handoffs, std::vector<Handoff>(3, Handoff::Posted));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ((*ran)[i].first, i);
        EXPECT_EQ((*ran)[i].second, GetCurrentThreadId());
    }
}

TEST(RunOnMainThread, WithoutADispatcherTheWorkIsDroppedWithWhatItHolds) {
    TestRuntime rt(TestRuntime::Options{.useUIDispatcher = false});
    const auto settlement = std::make_shared<Settlement>();
    auto ran = std::make_shared<bool>(false);
    // The promise lives in the work's capture. Dropping the work destroys the promise unsettled,
    // and settled being true right after the call shows the drop happened before RunOnMainThread
    // returned.
    const Handoff handoff = RunOnMainThread(
        rt.Instance().Context(), "test", [ran, promise = PromiseInto(settlement)] { *ran = true; });
    EXPECT_EQ(handoff, Handoff::NoDispatcher);
    EXPECT_TRUE(settlement->settled.load());
    EXPECT_EQ(settlement->message, "Promise destroyed.");
    // Pumping for a while shows the work was not kept to run later.
    PumpFor(100ms);
    EXPECT_FALSE(*ran);
}

TEST(RunOnMainThread, ADispatcherWhoseThreadHasEndedRefusesTheWork) {
    const auto rt = RuntimeOfAnEndedThread();
    const auto settlement = std::make_shared<Settlement>();
    auto ran = std::make_shared<std::atomic<bool>>(false);
    const Handoff handoff =
        RunOnMainThread(rt->Instance().Context(), "test",
                        [ran, promise = PromiseInto(settlement)] { *ran = true; });
    // A refused handoff destroys the work at once as well, so the promise is already rejected when
    // the call returns.
    EXPECT_EQ(handoff, Handoff::Refused);
    EXPECT_EQ(settlement->message, "Promise destroyed.") << "the work was kept";
    // Work posted after it is refused alike, and nothing runs anywhere later.
    EXPECT_EQ(RunOnMainThread(rt->Instance().Context(), "test", [ran] { *ran = true; }),
              Handoff::Refused);
    // Neither posting runs while this thread pumps.
    PumpFor(100ms);
    EXPECT_FALSE(ran->load());
}

}  // namespace
}  // namespace HalvotraWindows
