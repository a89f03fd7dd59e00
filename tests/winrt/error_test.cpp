#include "platform/winrt/Error.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "common/HResultFailure.h"
#include "common/Text.h"
#include "tests/support/SystemText.h"

namespace {

using HalvotraWindows::HResultFailure;

// A failed system call reported from below the platform reaches callers as the platform failure
// of the same code: the system's text where it has one, the code in hex where it has none.
TEST(PlatformFailure, ACodeFromBelowThePlatformKeepsItsCodeAndTheSystemsText) {
    struct Case {
        HRESULT code;
        std::string shown;
    };
    const Case cases[] = {
        {static_cast<HRESULT>(0x80070005),
         HalvotraWindows::WideToUtf8(HalvotraWindows::Testing::Win32MessageText(0x80070005))},
        {static_cast<HRESULT>(0x88982F50), "0x88982F50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << static_cast<unsigned>(c.code));
        ASSERT_FALSE(c.shown.empty());
        try {
            throw HResultFailure(c.code);
        } catch (...) {
            const winrt::hresult_error error = winrt::to_hresult_error();
            EXPECT_EQ(static_cast<unsigned>(error.code()), static_cast<unsigned>(c.code));
            EXPECT_EQ(winrt::PlatformMessage(error), c.shown);
        }
    }
}

}  // namespace
