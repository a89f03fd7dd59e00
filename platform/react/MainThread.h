#pragma once
// Handing work to the main thread (the runtime's UI dispatcher), and checking that code which
// must run there does.
#include <functional>
#include <string_view>

#include "platform/react/ReactContext.h"

namespace HalvotraWindows {

enum class Handoff {
    Posted,
    NoDispatcher,  // the runtime has no UI dispatcher
    Refused,       // the dispatcher could not take the work (its thread is gone, out of memory)
};

// Posts the work to the context's UI dispatcher, behind the work posted before it. Work that is
// not posted is dropped, and with it whatever it owns (a promise whose last copy it held then
// rejects as destroyed); the failure is traced under `what`.
Handoff RunOnMainThread(const Microsoft::ReactNative::ReactContext& context, std::string_view what,
                        std::function<void()> work) noexcept;

// In debug builds, stops the program when called off the dispatcher's thread; passes when there
// is no dispatcher to ask. Compiles away in release builds.
#ifdef NDEBUG
inline void AssertMainThread(const Microsoft::ReactNative::ReactDispatcher&) noexcept {}
inline void AssertMainThread(const Microsoft::ReactNative::ReactContext&) noexcept {}
#else
void AssertMainThread(const Microsoft::ReactNative::ReactDispatcher& dispatcher) noexcept;
void AssertMainThread(const Microsoft::ReactNative::ReactContext& context) noexcept;
#endif

}  // namespace HalvotraWindows
