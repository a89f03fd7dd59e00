/*
 * Hands work to a React context's UI dispatcher without throwing. The Handoff result says whether
 * the work was posted, dropped for lack of a dispatcher, or refused because a call threw. In debug
 * builds, checks abort the process when called off the dispatcher's thread.
 */
#include "platform/react/MainThread.h"

#include <cstdlib>
#include <utility>

#include "common/Trace.h"

namespace HalvotraWindows {

using Microsoft::ReactNative::ReactContext;
using Microsoft::ReactNative::ReactDispatcher;

Handoff RunOnMainThread(const ReactContext& context, std::string_view what,
                        std::function<void()> work) noexcept {
    try {
        const ReactDispatcher dispatcher = context.UIDispatcher();
        // With no dispatcher, the work is destroyed unrun when this returns.
        if (!dispatcher) {
            Trace(what, "no main-thread dispatcher: the work is dropped");
            return Handoff::NoDispatcher;
        }
        dispatcher.Post(std::move(work));
        return Handoff::Posted;
    } catch (...) {
        TraceCurrentException(what);
        return Handoff::Refused;
    }
}

#ifndef NDEBUG
void AssertMainThread(const ReactDispatcher& dispatcher) noexcept {
    try {
        // Having no dispatcher counts as a pass. Only a dispatcher without thread access, or a
        // throw from the check, reaches the abort.
        if (!dispatcher || dispatcher.HasThreadAccess()) return;
        Trace("AssertMainThread", "called off the main thread");
    } catch (...) {
        TraceCurrentException("AssertMainThread");
    }
    std::abort();
}

void AssertMainThread(const ReactContext& context) noexcept {
    try {
        // Only a throw while fetching the dispatcher is caught here, and it does not abort; the
        // inner overload aborts on its own.
        AssertMainThread(context.UIDispatcher());
    } catch (...) {
        TraceCurrentException("AssertMainThread");
    }
}
#endif

}  // namespace HalvotraWindows
