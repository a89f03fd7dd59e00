// RNWinAudio without any sound server: no player, no recording, no microphone.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/Text.h"
#include "platform/winrt/Error.h"
#include "testkit/FileBytes.h"
#include "tests/support/TempFolder.h"
#include "testkit/TestRuntime.h"

namespace HalvotraWindows {
namespace {

using Testing::json;
using Testing::PumpFor;
using Testing::PumpUntil;
using Testing::TempFolder;
using Testing::TestRuntime;
using namespace std::chrono_literals;

json StateEvent(const std::string& state) {
    return json{{"state", state}};
}

TEST(RNWinAudioModule, PlaybackMethodsWithoutPlayerStillAnnounceTheirState) {
    TestRuntime rt;
    const struct {
        const char* method;
        json args;
        const char* state;  // nullptr: no event
    } cases[] = {
        {"pausePlayback", json::array(), "paused"},
        {"resumePlayback", json::array(), "playing"},
        {"stopPlayback", json::array(), "stopped"},
        {"seekToTime", json::array({1.5}), nullptr},
        {"seekToTime", json::array({"not a number"}), nullptr},
    };
    for (const auto& c : cases) {
        rt.ClearEvents();
        const auto result = rt.CallPromise("RNWinAudio", c.method, c.args);
        ASSERT_TRUE(result.resolved) << c.method << ": " << result.message;
        EXPECT_EQ(result.value, true) << c.method;
        const auto events = rt.Events();
        if (!c.state) {
            EXPECT_TRUE(events.empty()) << c.method;
            continue;
        }
        ASSERT_EQ(events.size(), 1u) << c.method;
        EXPECT_EQ(events[0].emitter, "RCTDeviceEventEmitter");
        EXPECT_EQ(events[0].name, "playerStateChanged");
        EXPECT_EQ(events[0].argument, StateEvent(c.state));
    }
    // The progress thread that resumePlayback started found no player and ended silently.
    rt.ClearEvents();
    PumpFor(400ms);
    EXPECT_TRUE(rt.Events().empty());
}

TEST(RNWinAudioModule, SourcesThatCannotBeOpenedRejectWithThePlatformMessage) {
    TestRuntime rt;
    const struct {
        const char* source;
        HRESULT code;
    } cases[] = {
        {"", E_INVALIDARG},
        {"http", E_INVALIDARG},
        {"http://", E_INVALIDARG},
        {"relative\\clip.m4a", E_INVALIDARG},
        {"C:\\windows", E_INVALIDARG},  // a folder
        {"file:///C:/no/such%20folder/clip.m4a", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {"C:\\windows\\no such clip.m4a", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
    };
    for (const auto& c : cases) {
        const auto result = rt.CallPromise("RNWinAudio", "startPlayback", json::array({c.source}));
        ASSERT_TRUE(result.settled) << c.source;
        EXPECT_FALSE(result.resolved) << c.source;
        EXPECT_EQ(result.code, "EUNSPECIFIED") << c.source;
        EXPECT_EQ(result.message, WideToUtf8(winrt::SystemMessageText(c.code))) << c.source;
    }
    EXPECT_TRUE(rt.Events().empty());
}

// 0.2 s of silence as a WAV file: 16-bit mono PCM at 8 kHz, the 44-byte header written by hand.
std::string SilentWav() {
    const uint32_t dataBytes = 1600 * 2;
    std::string wav;
    const auto put = [&wav](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) wav += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    wav += "RIFF";
    put(36 + dataBytes, 4);
    wav += "WAVEfmt ";
    put(16, 4);     // format chunk size
    put(1, 2);      // PCM
    put(1, 2);      // one channel
    put(8000, 4);   // samples a second
    put(16000, 4);  // bytes a second
    put(2, 2);      // bytes a frame
    put(16, 2);     // bits a sample
    wav += "data";
    put(dataBytes, 4);
    wav.append(dataBytes, '\0');
    return wav;
}

TEST(RNWinAudioModule, AClipWithNoDeviceToPlayOnEndsWithStopped) {
    const TempFolder folder;
    const std::wstring path = folder / L"silence.wav";
    ASSERT_TRUE(Testing::WriteFileBytes(path, SilentWav()));
    TestRuntime rt;
    const auto start =
        rt.CallPromise("RNWinAudio", "startPlayback", json::array({WideToUtf8(path)}));
    ASSERT_TRUE(start.resolved) << start.message;
    const auto states = [&] {
        std::vector<json> seen;
        for (const auto& e : rt.Events()) seen.push_back(e.argument);
        return seen;
    };
    EXPECT_TRUE(PumpUntil([&] { return states().size() >= 2; }, 15s)) << "still playing";
    PumpFor(300ms);
    EXPECT_EQ(states(), (std::vector<json>{StateEvent("playing"), StateEvent("stopped")}));
}

TEST(RNWinAudioModule, RecordingMethodsWithNothingStored) {
    TestRuntime rt;
    auto stop = rt.CallPromise("RNWinAudio", "stopRecording");
    ASSERT_TRUE(stop.resolved);
    EXPECT_EQ(stop.value, json::object());
    for (const char* method : {"pauseRecording", "resumeRecording"}) {
        const auto result = rt.CallPromise("RNWinAudio", method);
        ASSERT_TRUE(result.resolved) << method;
        EXPECT_EQ(result.value, true) << method;
    }
    EXPECT_TRUE(rt.Events().empty());
}

TEST(RNWinAudioModule, NoCaptureEndpointRejectsWithThePlatformMessage) {
    TestRuntime rt;
    const auto start =
        rt.CallPromise("RNWinAudio", "startRecording", json::array({json::object()}));
    ASSERT_TRUE(start.settled);
    EXPECT_FALSE(start.resolved);
    EXPECT_EQ(start.code, "EUNSPECIFIED");
    const std::string system = WideToUtf8(winrt::SystemMessageText(0xC00DABE0));
    EXPECT_EQ(start.message, system.empty() ? "No capture devices are available." : system);
    // Nothing was stored.
    const auto stop = rt.CallPromise("RNWinAudio", "stopRecording");
    EXPECT_EQ(stop.value, json::object());
    EXPECT_TRUE(rt.Events().empty());
}

TEST(RNWinAudioModule, EventsGoToTheLastInitialisedModuleObject) {
    TestRuntime first;
    TestRuntime second;
    first.Call("RNWinAudio", "addListener", json::array({"playerStateChanged"}));
    second.Call("RNWinAudio", "addListener", json::array({"playerStateChanged"}));

    EXPECT_TRUE(first.CallPromise("RNWinAudio", "stopPlayback").resolved);
    EXPECT_TRUE(first.Events().empty());
    ASSERT_EQ(second.Events().size(), 1u);

    // The earlier object goes away: the sinks stay with the later one.
    first.DestroyModule("RNWinAudio");
    EXPECT_TRUE(second.CallPromise("RNWinAudio", "pausePlayback").resolved);
    ASSERT_EQ(second.Events().size(), 2u);
    EXPECT_EQ(second.Events()[1].argument, StateEvent("paused"));
}

TEST(RNWinAudioModule, DestroyingTheBoundObjectSilencesEvents) {
    TestRuntime first;
    TestRuntime second;
    first.Call("RNWinAudio", "addListener", json::array({"playerStateChanged"}));
    second.Call("RNWinAudio", "removeListeners", json::array({1}));
    second.DestroyModule("RNWinAudio");
    const auto result = first.CallPromise("RNWinAudio", "stopPlayback");
    ASSERT_TRUE(result.resolved);
    EXPECT_EQ(result.value, true);
    EXPECT_TRUE(first.Events().empty());
    EXPECT_TRUE(second.Events().empty());
}

}  // namespace
}  // namespace HalvotraWindows
