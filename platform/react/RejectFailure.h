#pragma once
// The border of a promise method: the one catch-all of each method and coroutine that settles a
// promise turns the exception in flight into the rejection JavaScript receives.
//
//   } catch (...) {
//       RejectFailure(promise, "THUMB_ERR");
//   }
//
// A platform failure (winrt::hresult_error) rejects with the platform's message for it, or its
// code as "0x%08X" where the system has no text (winrt::PlatformMessage); anything else rejects
// with the method's catch-all word. A method whose failures all read as its word says so with
// PlatformText::Word, and codes that read as a word of their own are listed after it.
#include <windows.h>

#include <initializer_list>
#include <string_view>

#include "platform/react/ReactPromise.h"

namespace HalvotraWindows {

// How a platform failure reads in the rejection.
enum class PlatformText {
    Message,  // the platform's message, or the code in hexadecimal
    Word,     // the catch-all word, as any other failure
};

// A platform failure code that rejects with a word of its own.
struct PlatformWord {
    HRESULT code;
    const char* word;
};

// Rejects the promise for the exception in flight; call it only inside a catch block.
void RejectFailure(const Microsoft::ReactNative::ReactPromiseBase& promise,
                   std::string_view catchAll, PlatformText platform = PlatformText::Message,
                   std::initializer_list<PlatformWord> ownWords = {}) noexcept;

// The code of the platform failure in flight, S_OK for anything else; only inside a catch block.
// For a border that settles some failures otherwise than by a rejection.
HRESULT CaughtPlatformCode() noexcept;

}  // namespace HalvotraWindows
