/*
 * Turns the exception in flight into a promise rejection: a platform failure reads as its own
 * listed word, else as the platform's message when asked for, and anything else as the method's
 * catch-all word.
 */
#include "platform/react/RejectFailure.h"

#include <string>

#include "platform/winrt/Error.h"

namespace HalvotraWindows {

namespace {

std::string RejectionText(std::string_view catchAll, PlatformText platform,
                          std::initializer_list<PlatformWord> ownWords) {
    // Rethrowing sorts the exception in flight by type; outside a catch block this would call
    // std::terminate.
    try {
        throw;
    } catch (const winrt::hresult_error& e) {
        for (const PlatformWord& own : ownWords) {
            // The first listed match wins, ahead of the platform message.
            if (own.code == e.code()) return own.word;
        }
        if (platform == PlatformText::Message) return winrt::PlatformMessage(e);
    } catch (...) {
    }
    return std::string(catchAll);
}

}  // namespace

void RejectFailure(const Microsoft::ReactNative::ReactPromiseBase& promise,
                   std::string_view catchAll, PlatformText platform,
                   std::initializer_list<PlatformWord> ownWords) noexcept {
    try {
        promise.Reject(RejectionText(catchAll, platform, ownWords));
    } catch (...) {
        // Out of memory while building the text: the word needs nothing more.
        promise.Reject(std::string(catchAll));
    }
}

HRESULT CaughtPlatformCode() noexcept {
    try {
        throw;
    } catch (const winrt::hresult_error& e) {
        return e.code();
    } catch (...) {
        return S_OK;
    }
}

}  // namespace HalvotraWindows
