// The border of a promise method: what each kind of failure in flight reads as in JavaScript.
#include <windows.h>
#include <wincodec.h>

#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "common/HResultFailure.h"
#include "platform/react/RejectFailure.h"
#include "platform/winrt/Error.h"

namespace HalvotraWindows {
namespace {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::ReactPromise;

// The message of the rejection the border gives for what `fail` throws.
std::optional<std::string> RejectionOf(const std::function<void()>& fail, std::string_view catchAll,
                                       PlatformText platform,
                                       std::initializer_list<PlatformWord> ownWords = {}) {
    // message stays empty unless the promise is rejected. resolved catches any wrong resolve.
    std::optional<std::string> message;
    bool resolved = false;
    {
        // The promise is scoped so that it is destroyed before the checks, so anything its
        // destruction does is already seen.
        const ReactPromise<bool> promise(
            [&resolved](JSValue) { resolved = true; },
            [&message](JSValue error) { message = error["message"].AsString(); });
        try {
            fail();
        } catch (...) {
            // RejectFailure is called inside the catch so it can inspect the exception in flight.
            RejectFailure(promise, catchAll, platform, ownWords);
        }
    }
    EXPECT_FALSE(resolved);
    return message;
}

TEST(RejectFailure, APlatformFailureReadsAsItsMessageOrItsCodeAnythingElseAsTheWord) {
    const struct {
        const char* what;
        std::function<void()> fail;
        // A platform error with text gives that text as UTF-8. With empty text it gives "0x" and
        // the code in eight uppercase hex digits, so 1 gives "0x00000001". Every other throw,
        // including HResultFailure, gives the catch-all word.
        std::string expected;
    } cases[] = {
        // Wine has no text for imaging codes.
        {"no text", [] { throw winrt::hresult_error(WINCODEC_ERR_COMPONENTNOTFOUND, L""); },
         "0x88982F50"},
        {"text", [] { throw winrt::hresult_error(E_FAIL, L"Zugriff verweigert \u00fc"); },
         "Zugriff verweigert \xC3\xBC"},
        {"low code", [] { throw winrt::hresult_error(1, L""); }, "0x00000001"},
        {"standard failure", [] { throw std::runtime_error("no"); }, "WORD"},
        {"out of memory", [] { throw std::bad_alloc(); }, "WORD"},
        // A code from below the platform that has not crossed an operation is no platform error.
        {"failed system call", [] { throw HResultFailure(E_ACCESSDENIED); }, "WORD"},
        {"anything", [] { throw 7; }, "WORD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RejectionOf(c.fail, "WORD", PlatformText::Message), c.expected);
    }
}

TEST(RejectFailure, OwnWordsGoBeforeTheMessageAndAWordForEveryFailureBeforeBoth) {
    const auto outOfMemory = [] { throw winrt::hresult_error(E_OUTOFMEMORY, L"no memory"); };
    const auto denied = [] { throw winrt::hresult_error(E_ACCESSDENIED, L"denied"); };
    // A word whose code matches the error's code replaces its message. A list with no matching
    // code leaves the message ("denied"). PlatformText::Word gives the catch-all word even for
    // platform errors.
    const std::initializer_list<PlatformWord> words = {{E_OUTOFMEMORY, "THUMB_ERR"},
                                                       {E_ACCESSDENIED, "NO_MIC_PERMISSION"}};
    EXPECT_EQ(RejectionOf(outOfMemory, "WORD", PlatformText::Message, words), "THUMB_ERR");
    EXPECT_EQ(RejectionOf(denied, "WORD", PlatformText::Message, words), "NO_MIC_PERMISSION");
    EXPECT_EQ(RejectionOf(denied, "WORD", PlatformText::Message, {{E_FAIL, "OTHER"}}), "denied");
    EXPECT_EQ(RejectionOf(denied, "EREAD", PlatformText::Word), "EREAD");
    EXPECT_EQ(RejectionOf(outOfMemory, "EREAD", PlatformText::Word), "EREAD");
}

TEST(CaughtPlatformCode, IsTheCodeOfAPlatformFailureAndS_OKForAnythingElse) {
    // Reads the code of the exception being handled. hresult_error gives its code, while
    // HResultFailure and bad_alloc give S_OK.
    const auto codeOf = [](const std::function<void()>& fail) {
        try {
            fail();
        } catch (...) {
            return CaughtPlatformCode();
        }
        // E_UNEXPECTED is returned only if fail returns without throwing, and it matches none of
        // the expected codes.
        return E_UNEXPECTED;
    };
    EXPECT_EQ(codeOf([] { throw winrt::hresult_error(RO_E_CLOSED, L""); }), RO_E_CLOSED);
    EXPECT_EQ(codeOf([] { throw HResultFailure(RO_E_CLOSED); }), S_OK);
    EXPECT_EQ(codeOf([] { throw std::bad_alloc(); }), S_OK);
}

}  // namespace
}  // namespace HalvotraWindows
