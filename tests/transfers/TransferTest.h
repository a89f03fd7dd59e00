#pragma once
// Direct calls of the transfers from the test's main thread (a single-threaded apartment, so
// every continuation comes back to it), with a scratch folder of their own.
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "modules/storage/transfers/HttpTransfers.h"
#include "platform/winrt/Error.h"
#include "testkit/FileBytes.h"
#include "tests/support/SystemText.h"
#include "tests/support/TempFolder.h"
#include "testkit/TestRuntime.h"
#include "tests/transfers/TestServer.h"

namespace HalvotraWindows::Testing {

struct Settlement {
    std::atomic<int> settlements{0};
    PromiseResult result;
};

using StartFunction = void (*)(
    const Microsoft::ReactNative::JSValue&,
    const Microsoft::ReactNative::ReactPromise<Microsoft::ReactNative::JSValueObject>&) noexcept;

// Starts the transfer and pumps until its promise settles; fails when it settles twice.
inline PromiseResult RunTransfer(StartFunction start, const json& options,
                                 std::chrono::milliseconds timeout = 60s) {
    auto state = std::make_shared<Settlement>();
    {
        Microsoft::ReactNative::ReactPromise<Microsoft::ReactNative::JSValueObject> promise(
            [state](Microsoft::ReactNative::JSValue value) {
                state->result.resolved = true;
                state->result.value = ToJson(value);
                ++state->settlements;
            },
            [state](Microsoft::ReactNative::JSValue error) {
                const json e = ToJson(error);
                state->result.code = e.value("code", "");
                state->result.message = e.value("message", "");
                ++state->settlements;
            });
        start(FromJson(options), promise);
    }
    state->result.settled = PumpUntil([&] { return state->settlements.load() > 0; }, timeout);
    PumpFor(50ms);
    EXPECT_LE(state->settlements.load(), 1) << "settled more than once";
    return state->result;
}

inline PromiseResult Download(const json& options, std::chrono::milliseconds timeout = 60s) {
    return RunTransfer(&StartDownloadFile, options, timeout);
}
inline PromiseResult Upload(const json& options, std::chrono::milliseconds timeout = 60s) {
    return RunTransfer(&StartUploadFile, options, timeout);
}

// The message text a rejection carries for an HRESULT: the system's message table, or for the
// WinHTTP failures these tests provoke, which that table lacks, WinHTTP's own wording.
inline std::string MessageOf(HRESULT code) {
    struct WinHttpText {
        DWORD code;
        const char* text;
    };
    static constexpr WinHttpText kWinHttpTexts[] = {
        {ERROR_WINHTTP_TIMEOUT, "The operation timed out"},
        {ERROR_WINHTTP_CANNOT_CONNECT, "A connection with the server could not be established"},
        {ERROR_WINHTTP_CONNECTION_ERROR,
         "The connection with the server was terminated abnormally"},
        {ERROR_WINHTTP_INVALID_SERVER_RESPONSE,
         "The server returned an invalid or unrecognized response"},
        {ERROR_WINHTTP_REDIRECT_FAILED,
         "The redirection failed because either the scheme changed or all attempts made to "
         "redirect failed"},
    };
    for (const auto& entry : kWinHttpTexts) {
        if (code == HRESULT_FROM_WIN32(entry.code)) return entry.text;
    }
    return WideToUtf8(Testing::Win32MessageText(code));
}

class TransferTest : public testing::Test {
protected:
    void SetUp() override { HALVOTRA_REQUIRE_TEST_SERVER(); }

    const TestServer& Server() const { return TestServer::Get(); }
    std::filesystem::path Path(const std::wstring& relative) const { return m_folder / relative; }
    std::string PathText(const std::wstring& relative) const {
        return WideToUtf8(Path(relative).wstring());
    }

    static std::string ReadAll(const std::filesystem::path& path) {
        return ReadFileBytes(path.wstring());
    }
    static void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
        WriteFileBytes(path.wstring(), bytes);
    }

    // Every test writes only inside a folder of its own.
    TempFolder m_temp;
    const std::filesystem::path m_folder{m_temp.Path()};
};

}  // namespace HalvotraWindows::Testing
