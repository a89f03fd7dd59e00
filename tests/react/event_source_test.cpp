// The process-wide event a module object binds itself to: which binding a revoker undoes, what a
// raise reaches once the object is gone, and what becomes of a receiver that throws.
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/react/EventSource.h"
#include "platform/react/ModuleRegistrar.h"

namespace HalvotraWindows {
namespace {

struct Receiver {
    std::vector<std::string> heard;
    void Hear(std::string text) { heard.push_back(std::move(text)); }
    void Fail(std::string) { throw std::runtime_error("the runtime is gone"); }
};

TEST(EventSource, TheRevokerOfAReplacedBindingLeavesTheNewOne) {
    EventSource<std::string> source("test");
    const auto first = std::make_shared<Receiver>();
    const auto second = std::make_shared<Receiver>();
    EventRevoker firstRevoker = source.Bind(std::weak_ptr(first), &Receiver::Hear);
    source.Raise("a");
    EventRevoker secondRevoker = source.Bind(std::weak_ptr(second), &Receiver::Hear);
    source.Raise("b");

    firstRevoker.Revoke();
    EXPECT_TRUE(source.IsBound());
    source.Raise("c");
    EXPECT_EQ(first->heard, std::vector<std::string>{"a"});
    EXPECT_EQ(second->heard, (std::vector<std::string>{"b", "c"}));

    // The binding's own revoker lets the event go.
    { const EventRevoker gone = std::move(secondRevoker); }
    EXPECT_FALSE(source.IsBound());
    EXPECT_FALSE(source.Copy());
    source.Raise("d");
    EXPECT_EQ(second->heard, (std::vector<std::string>{"b", "c"}));
}

TEST(EventSource, AMovedRevokerUndoesItsBindingOnceAndOnlyFromItsNewPlace) {
    // The sources outlive every revoker, as process-wide ones do.
    EventSource<std::string> source("test");
    EventSource<std::string> elsewhere("elsewhere");
    const auto receiver = std::make_shared<Receiver>();
    EventRevoker moved = source.Bind(std::weak_ptr(receiver), &Receiver::Hear);
    {
        EventRevoker holder(std::move(moved));
        moved.Revoke();  // the moved-from revoker holds nothing
        EXPECT_TRUE(source.IsBound());
    }
    EXPECT_FALSE(source.IsBound());

    // Assigning over a revoker undoes the binding it held first.
    const auto other = std::make_shared<Receiver>();
    EventRevoker slot = source.Bind(std::weak_ptr(receiver), &Receiver::Hear);
    slot = elsewhere.Bind(std::weak_ptr(other), &Receiver::Hear);
    EXPECT_FALSE(source.IsBound());
    EXPECT_TRUE(elsewhere.IsBound());
}

TEST(EventSource, ARaiseAfterItsObjectIsGoneReachesNothing) {
    EventSource<std::string> source("test");
    auto receiver = std::make_shared<Receiver>();
    const std::weak_ptr<Receiver> watch = receiver;
    // The revoker outlives the object, as a member of a copy would; the binding holds it weakly.
    const EventRevoker revoker = source.Bind(std::weak_ptr(receiver), &Receiver::Hear);
    const EventSource<std::string>::Handler copied = source.Copy();
    ASSERT_TRUE(copied);
    receiver.reset();
    EXPECT_TRUE(watch.expired()) << "the binding keeps its object alive";
    source.Raise("late");
    copied("later");
}

TEST(EventSource, AReceiverThatThrowsEndsOnlyThatRaise) {
    EventSource<std::string> source("test");
    const auto receiver = std::make_shared<Receiver>();
    EventRevoker revoker = source.Bind(std::weak_ptr(receiver), &Receiver::Fail);
    source.Raise("lost");
    revoker = source.Bind(std::weak_ptr(receiver), &Receiver::Hear);
    source.Raise("heard");
    EXPECT_EQ(receiver->heard, std::vector<std::string>{"heard"});
}

TEST(EventSource, AnEventFieldIsCalledOnlyWhenSet) {
    struct Module {
        Microsoft::ReactNative::ReactEvent<std::string> said;
    };
    EventSource<std::string> source("test");
    const auto module = std::make_shared<Module>();
    const EventRevoker revoker = source.Bind(std::weak_ptr(module), &Module::said);
    source.Raise("before the runtime set it");
    std::vector<std::string> heard;
    module->said = [&heard](std::string text) { heard.push_back(std::move(text)); };
    source.Raise("after");
    EXPECT_EQ(heard, std::vector<std::string>{"after"});
}

// The receiver runs outside the source's lock: it may use the source itself (a receiver that
// rebinds, or raises another event of the same source, would otherwise wait for ever).
TEST(EventSource, TheReceiverRunsOutsideTheLock) {
    struct Reentrant {
        EventSource<int>* source = nullptr;
        std::vector<int> heard;
        bool sawBinding = false;
        void Hear(int depth) {
            heard.push_back(depth);
            sawBinding = source->IsBound();
            if (depth < 2) source->Raise(depth + 1);
        }
    };
    // Shared with the raising thread, which a receiver called under the lock would leave stuck.
    const auto source = std::make_shared<EventSource<int>>("test");
    const auto receiver = std::make_shared<Reentrant>();
    receiver->source = source.get();
    auto revoker =
        std::make_shared<EventRevoker>(source->Bind(std::weak_ptr(receiver), &Reentrant::Hear));
    std::packaged_task<void()> raise([source, receiver, revoker] { source->Raise(0); });
    std::future<void> raised = raise.get_future();
    std::thread raiser(std::move(raise));
    if (raised.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        raiser.detach();
        FAIL() << "the receiver waits for the lock its raise holds";
    }
    raiser.join();
    EXPECT_TRUE(receiver->sawBinding);
    EXPECT_EQ(receiver->heard, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace HalvotraWindows
