#include "platform/winrt/Event.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Handler = std::function<void(std::vector<std::string>& calls)>;

// Calls what a raise would call: a copy of the handlers taken first.
void Raise(const winrt::event<Handler>& e, std::vector<std::string>& calls) {
    for (const auto& handler : e.handlers()) handler(calls);
}

Handler Say(std::string word) {
    return [word](std::vector<std::string>& calls) { calls.push_back(word); };
}

TEST(Event, TokensRemoveTheirOwnHandlerOnly) {
    winrt::event<Handler> e;
    const winrt::event_token a = e.add(Say("a"));
    const winrt::event_token b = e.add(Say("b"));
    const winrt::event_token c = e.add(Say("c"));
    EXPECT_TRUE(a && b && c);
    EXPECT_NE(a.value, b.value);
    e.remove(b);
    e.remove(b);                        // twice: nothing more
    e.remove(winrt::event_token{999});  // one it never gave: nothing
    std::vector<std::string> calls;
    Raise(e, calls);
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));
    e.clear();
    calls.clear();
    Raise(e, calls);
    EXPECT_TRUE(calls.empty());
}

TEST(Event, ARevokerRemovesItsHandlerWhenItGoes) {
    winrt::event<Handler> e;
    e.add(Say("kept"));
    std::vector<std::string> calls;
    {
        const winrt::event_revoker revoker = e.add(winrt::auto_revoke, Say("revoked"));
        EXPECT_TRUE(revoker);
        Raise(e, calls);
    }
    Raise(e, calls);
    EXPECT_EQ(calls, (std::vector<std::string>{"kept", "revoked", "kept"}));

    // Moved, the handler stays until the new owner goes; revoking twice does nothing more.
    winrt::event_revoker moved;
    {
        winrt::event_revoker first = e.add(winrt::auto_revoke, Say("moved"));
        moved = std::move(first);
        EXPECT_FALSE(first);
    }
    calls.clear();
    Raise(e, calls);
    EXPECT_EQ(calls, (std::vector<std::string>{"kept", "moved"}));
    moved.revoke();
    moved.revoke();
    calls.clear();
    Raise(e, calls);
    EXPECT_EQ(calls, (std::vector<std::string>{"kept"}));
}

TEST(Event, ARevokerOutlivingItsEventDoesNothing) {
    winrt::event_revoker revoker;
    {
        winrt::event<Handler> e;
        revoker = e.add(winrt::auto_revoke, Say("x"));
    }
    revoker.revoke();
    EXPECT_FALSE(revoker);
}

// A raise calls the handlers it copied: one that removes another, or adds one, changes the next
// raise, not this one.
TEST(Event, HandlersChangedDuringARaiseCountFromTheNextOne) {
    winrt::event<Handler> e;
    winrt::event_token second;
    e.add([&](std::vector<std::string>& calls) {
        calls.push_back("first");
        e.remove(second);
        e.add(Say("added"));
    });
    second = e.add(Say("second"));
    std::vector<std::string> calls;
    Raise(e, calls);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
    calls.clear();
    Raise(e, calls);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));
}

}  // namespace
