// RNWinAudio recording on a real sound path: the microphone is the monitor of a sink into which
// the test world plays a 440 Hz tone; the file is checked with an independent decoder.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>

#include "common/Handles.h"
#include "common/Text.h"
#include "modules/media/AudioModule.h"
#include "platform/winrt/Error.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/storage/FullDisk.h"
#include "testkit/TestRuntime.h"

namespace HalvotraWindows {
namespace {

using AudioTesting::DecodeInHelper;
using AudioTesting::DominantFrequency;
using AudioTesting::HeardSeconds;
using Testing::json;
using Testing::PumpFor;
using Testing::TestRuntime;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kTone = 440.0;

std::string VoiceFolder() {
    UniqueCoTaskMemText local;
    SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, local.Put());
    return WideToUtf8(std::wstring(local.Get()) + L"\\HalvotraWindows\\cache\\voice");
}

// The audio object type of the file's AAC track, read from its esds box: the decoder
// configuration (tag 4) must name MPEG-4 audio (0x40), and its specific information (tag 5) starts
// with the object type in five bits. 0 when the file holds no such track.
int AacObjectType(const std::string& bytes) {
    const size_t entry = bytes.find("mp4a");
    const size_t esds = bytes.find("esds", entry == std::string::npos ? 0 : entry);
    if (entry == std::string::npos || esds == std::string::npos) return 0;
    auto descriptor = [&](size_t from, char tag) -> size_t {
        const size_t at = bytes.find(tag, from);
        if (at == std::string::npos) return at;
        size_t i = at + 1;
        while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0x80)) ++i;
        return i + 1;  // first byte of the descriptor's body
    };
    const size_t config = descriptor(esds + 4 + 4 + 5, '\x04');
    if (config >= bytes.size() || static_cast<unsigned char>(bytes[config]) != 0x40) return 0;
    const size_t specific = descriptor(config + 13, '\x05');
    if (specific >= bytes.size()) return 0;
    return static_cast<unsigned char>(bytes[specific]) >> 3;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

TEST(Record, RecordsTheToneLeavingThePausedSpanOut) {
    TestRuntime rt;
    // A pause, resume or stop takes effect somewhere within its call, which a loaded machine
    // makes long: the moments before and after each call bound what the file may hold.
    const auto start = rt.CallPromise("RNWinAudio", "startRecording",
                                      json::array({{{"quality", "high"}, {"channels", 1}}}));
    ASSERT_TRUE(start.resolved) << start.message;
    const auto started = Clock::now();
    const std::string path = start.value.value("path", "");
    const std::regex shape(std::regex_replace(VoiceFolder(), std::regex(R"(\\)"), R"(\\)") +
                           R"(\\voice-[0-9A-F]{20}\.m4a)");
    EXPECT_TRUE(std::regex_match(path, shape)) << path;
    EXPECT_EQ(start.value.size(), 1u);

    PumpFor(1500ms);
    const auto pausing = Clock::now();
    ASSERT_EQ(rt.CallPromise("RNWinAudio", "pauseRecording").value, true);
    const auto paused = Clock::now();
    PumpFor(1200ms);
    const auto resuming = Clock::now();
    ASSERT_EQ(rt.CallPromise("RNWinAudio", "resumeRecording").value, true);
    const auto resumed = Clock::now();
    PumpFor(1500ms);
    const auto stopping = Clock::now();
    const auto stop = rt.CallPromise("RNWinAudio", "stopRecording");
    const auto stopped = Clock::now();
    ASSERT_TRUE(stop.resolved);
    EXPECT_EQ(stop.value, json({{"filePath", path}}));
    // The recording is no longer stored.
    EXPECT_EQ(rt.CallPromise("RNWinAudio", "stopRecording").value, json::object());
    EXPECT_TRUE(rt.Events().empty()) << "recording emitted an event";

    const std::wstring file = Utf8ToWide(path);
    std::ifstream in(std::filesystem::path(file), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    ASSERT_GT(bytes.size(), 12u);
    EXPECT_EQ(bytes.substr(4, 8), "ftypM4A ");
    EXPECT_EQ(AacObjectType(bytes), 2) << "no AAC-LC track";

    // Wine's decoder now and then fails to open a file it opens on the next try.
    auto decoded = DecodeInHelper(HALVOTRA_AUDIO_DECODE_EXE, file);
    for (int retry = 0; retry < 3 && !decoded.failure.empty(); ++retry)
        decoded = DecodeInHelper(HALVOTRA_AUDIO_DECODE_EXE, file);
    ASSERT_GT(decoded.sampleRate, 0u) << decoded.failure;
    EXPECT_EQ(decoded.failure, "");
    const double shortest = Seconds(pausing - started) + Seconds(stopping - resumed);
    const double longest = Seconds(paused - started) + Seconds(stopped - resuming);
    // Capture starts late rather than early, so a file runs short of the time measured here; sound
    // heard while paused and handed over on the resume (up to the capture buffer's half second)
    // would make it run long.
    EXPECT_GT(decoded.Seconds(), shortest - 0.35)
        << "recorded " << Seconds(stopping - started) << " s, paused "
        << Seconds(resuming - pausing) << " s";
    EXPECT_LT(decoded.Seconds(), longest + 0.25) << "sound from the paused span recorded?";
    ASSERT_GT(decoded.Seconds(), 1.0);
    const size_t middle = decoded.mono.size() / 2;
    const size_t half = decoded.sampleRate / 2;
    const double frequency =
        DominantFrequency(decoded.mono.data() + middle - half, 2 * half, decoded.sampleRate);
    EXPECT_NEAR(frequency, kTone, kTone * 0.03);
    EXPECT_GT(HeardSeconds(decoded.mono, decoded.sampleRate, kTone), 0.85 * decoded.Seconds());

    std::filesystem::remove(std::filesystem::path(file));
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(std::filesystem::path(Utf8ToWide(path)), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A failure after the recording has ended, as stopRecording builds its answer.
class StopRecordingThrows {
public:
    StopRecordingThrows() {
        SetStopRecordingHookForTesting([] { throw std::runtime_error("while answering"); });
    }
    ~StopRecordingThrows() { SetStopRecordingHookForTesting({}); }
    StopRecordingThrows(const StopRecordingThrows&) = delete;
    StopRecordingThrows& operator=(const StopRecordingThrows&) = delete;
};

TEST(Record, AFailureWhileStoppingStillAnswersWithThePath) {
    TestRuntime rt;
    const auto start = rt.CallPromise("RNWinAudio", "startRecording", json::array());
    ASSERT_TRUE(start.resolved) << start.message;
    const std::string path = start.value.value("path", "");
    PumpFor(500ms);
    {
        StopRecordingThrows failing;
        const auto stop = rt.CallPromise("RNWinAudio", "stopRecording");
        ASSERT_TRUE(stop.settled);
        EXPECT_TRUE(stop.resolved) << stop.message;
        EXPECT_EQ(stop.value, json({{"filePath", path}}));
    }
    EXPECT_EQ(rt.CallPromise("RNWinAudio", "stopRecording").value, json::object());
    // The recording had ended before the failure: its file is whole.
    const std::string bytes = ReadWhole(path);
    EXPECT_NE(bytes.find("moov"), std::string::npos);
    EXPECT_EQ(AacObjectType(bytes), 2);
    std::filesystem::remove(std::filesystem::path(Utf8ToWide(path)));
}

// The disk fills up a quarter of a second into the recording (128 kbit/s is 16 kB a second): the
// file keeps what was written until then, and stopping tells JavaScript that it could not be saved.
TEST(Record, ADiskThatFillsUpFailsTheStop) {
    constexpr int64_t kRoom = 4096;
    TestRuntime rt;
    std::string path;
    {
        const Testing::FullDisk disk(kRoom);
        const auto start = rt.CallPromise("RNWinAudio", "startRecording", json::array());
        ASSERT_TRUE(start.resolved) << start.message;
        path = start.value.value("path", "");
        ASSERT_TRUE(Testing::PumpUntil([&] { return ReadWhole(path).size() >= kRoom; }, 10s))
            << "the recording never filled the disk";
        PumpFor(300ms);  // past the failed write: the capture has given up
        const auto stop = rt.CallPromise("RNWinAudio", "stopRecording");
        ASSERT_TRUE(stop.settled);
        EXPECT_FALSE(stop.resolved) << stop.value.dump();
        EXPECT_EQ(stop.code, "EUNSPECIFIED");
        EXPECT_EQ(stop.message,
                  WideToUtf8(winrt::SystemMessageText(HRESULT_FROM_WIN32(ERROR_DISK_FULL))));
    }
    // The recording is no longer stored, and its file holds what fitted.
    EXPECT_EQ(rt.CallPromise("RNWinAudio", "stopRecording").value, json::object());
    const std::string bytes = ReadWhole(path);
    EXPECT_EQ(bytes.size(), static_cast<size_t>(kRoom));
    EXPECT_EQ(bytes.substr(4, 8), "ftypM4A ");
    std::filesystem::remove(std::filesystem::path(Utf8ToWide(path)));
}

// The user's switch in the privacy settings, set as the settings page sets it.
class MicrophoneSwitch {
public:
    explicit MicrophoneSwitch(const wchar_t* value) {
        RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"Value", REG_SZ, value,
                        static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    }
    ~MicrophoneSwitch() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"Value"); }
    MicrophoneSwitch(const MicrophoneSwitch&) = delete;
    MicrophoneSwitch& operator=(const MicrophoneSwitch&) = delete;

private:
    static constexpr wchar_t kKey[] =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\"
        L"microphone";
};

TEST(Record, RefusedMicrophoneRejectsAndStoresNothing) {
    TestRuntime rt;
    {
        MicrophoneSwitch deny(L"Deny");
        const auto start = rt.CallPromise("RNWinAudio", "startRecording", json::array());
        ASSERT_TRUE(start.settled);
        EXPECT_FALSE(start.resolved);
        EXPECT_EQ(start.code, "EUNSPECIFIED");
        EXPECT_EQ(start.message, "NO_MIC_PERMISSION");
        EXPECT_EQ(rt.CallPromise("RNWinAudio", "stopRecording").value, json::object());
    }
    // Allowed again, the same module records.
    MicrophoneSwitch allow(L"Allow");
    const auto start = rt.CallPromise("RNWinAudio", "startRecording", json::array());
    ASSERT_TRUE(start.resolved) << start.message;
    const auto stop = rt.CallPromise("RNWinAudio", "stopRecording");
    ASSERT_EQ(stop.value.value("filePath", ""), start.value.value("path", "?"));
    std::filesystem::remove(std::filesystem::path(Utf8ToWide(start.value.value("path", ""))));
}

TEST(Record, OverlappingStartsLeaveEveryFileFinished) {
    TestRuntime rt;
    auto first = rt.StartPromise("RNWinAudio", "startRecording", json::array());
    auto second = rt.StartPromise("RNWinAudio", "startRecording", json::array());
    const auto a = first.Wait();
    const auto b = second.Wait();
    ASSERT_TRUE(a.resolved) << a.message;
    ASSERT_TRUE(b.resolved) << b.message;
    const std::string pathA = a.value.value("path", "");
    const std::string pathB = b.value.value("path", "");
    ASSERT_NE(pathA, pathB);
    PumpFor(800ms);
    const auto stop = rt.CallPromise("RNWinAudio", "stopRecording");
    const std::string stored = stop.value.value("filePath", "");
    EXPECT_TRUE(stored == pathA || stored == pathB) << stored;
    EXPECT_EQ(rt.CallPromise("RNWinAudio", "stopRecording").value, json::object());
    // Both files end with their index, the one that was replaced as well.
    for (const auto& path : {pathA, pathB}) {
        const std::filesystem::path file(Utf8ToWide(path));
        std::string bytes;
        Testing::PumpUntil(
            [&] {
                std::ifstream in(file, std::ios::binary);
                bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                return bytes.find("moov") != std::string::npos;
            },
            5s);
        EXPECT_NE(bytes.find("moov"), std::string::npos) << path << " was never finished";
        EXPECT_EQ(AacObjectType(bytes), 2) << path;
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

}  // namespace
}  // namespace HalvotraWindows
