// RNWinAudio playback on a real sound path: the module plays into a sink of its own, and the
// test listens to that sink's monitor.
#include <gtest/gtest.h>

#include "tests/audio/AudioTestSupport.h"
// After the audio support header, which brings windows.h.
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "common/Handles.h"
#include "common/Text.h"
#include "modules/media/AudioModule.h"
#include "modules/media/ClipPlayer.h"
#include "platform/winrt/Error.h"
#include "platform/winrt/http/Http.h"
#include "platform/winrt/media/MediaPlayback.h"
#include "platform/winrt/storage/StorageFile.h"
#include "testkit/ProcessFigures.h"
#include "testkit/TestRuntime.h"
#include "tests/transfers/TestServer.h"

namespace HalvotraWindows {
namespace {

using AudioTesting::HeardSeconds;
using AudioTesting::Listener;
using AudioTesting::WorldPath;
using Testing::EmittedEvent;
using Testing::json;
using Testing::PumpFor;
using Testing::PumpUntil;
using Testing::TestRuntime;
using Testing::ThreadCount;
using Testing::WorkingSetMiB;
using namespace std::chrono_literals;

std::string Media(const std::wstring& name) {
    return WideToUtf8(WorldPath(L"media\\" + name));
}

std::vector<std::string> States(const std::vector<EmittedEvent>& events) {
    std::vector<std::string> states;
    for (const auto& e : events) {
        if (e.name == "playerStateChanged") states.push_back(e.argument.value("state", "?"));
    }
    return states;
}

std::vector<json> Progress(const std::vector<EmittedEvent>& events) {
    std::vector<json> progress;
    for (const auto& e : events) {
        if (e.name == "playerProgress") progress.push_back(e.argument);
    }
    return progress;
}

size_t ProgressCount(TestRuntime& rt) {
    return Progress(rt.Events()).size();
}

double LastPositionMs(TestRuntime& rt) {
    const auto progress = Progress(rt.Events());
    return progress.empty() ? -1.0 : progress.back().value("currentTimeMs", -1.0);
}

bool WaitForProgress(TestRuntime& rt, size_t count, std::chrono::milliseconds timeout = 10s) {
    return PumpUntil([&] { return ProgressCount(rt) >= count; }, timeout);
}

bool WaitForStates(TestRuntime& rt, size_t count, std::chrono::milliseconds timeout = 15s) {
    return PumpUntil([&] { return States(rt.Events()).size() >= count; }, timeout);
}

// Installs a progress thread start hook for the length of a scope.
class StartHook {
public:
    explicit StartHook(ProgressThreadStartHook hook) { SetProgressThreadStartHookForTesting(hook); }
    ~StartHook() { SetProgressThreadStartHookForTesting(nullptr); }
    StartHook(const StartHook&) = delete;
    StartHook& operator=(const StartHook&) = delete;
};

// What creating a thread throws when the system cannot make one.
void ThreadCannotStart() {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

class Playback : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(WorldPath(L"x").empty()) << "the audio fixture is not running";
        ASSERT_TRUE(ear.Ok()) << "no capture endpoint to listen on";
    }
    void TearDown() override { rt.CallPromise("RNWinAudio", "stopPlayback"); }

    // Seconds of the tone heard from the given frame of the recording until now.
    double HeardSince(size_t frame, double frequency) {
        const size_t to = ear.FrameNow();
        PumpUntil([&] { return ear.Frames() >= to; }, 5s);
        return HeardSeconds(ear.Samples(), ear.Rate(), frequency, frame, to);
    }

    // Whether the tone is heard for more than `seconds` from the given frame on. A loaded machine
    // plays with gaps and hands the sound over late: the sound is waited for, not a fixed time.
    bool HeardFor(size_t frame, double frequency, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (HeardSince(frame, frequency) <= seconds) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            PumpFor(100ms);
        }
        return true;
    }

    Listener ear;
    TestRuntime rt;
};

// The position is what the device has played, so it can lag the clock on a busy machine but never
// run ahead of it: a position counted from what was decoded or written, or at the wrong rate,
// reaches the end of the 3 s file well before 3 s have passed.
TEST_F(Playback, ThePositionNeverRunsAheadOfTheClock) {
    const auto before = std::chrono::steady_clock::now();
    const auto start = rt.CallPromise("RNWinAudio", "startPlayback", {Media(L"tone1000.wav")});
    ASSERT_TRUE(start.resolved) << start.message;
    size_t seen = 0;
    double last = -1;
    const auto check = [&] {
        const auto progress = Progress(rt.Events());
        const double elapsedMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
                .count();
        for (; seen < progress.size(); ++seen) {
            last = progress[seen].value("currentTimeMs", -1.0);
            // Wine's reader may end a clip up to 2048 samples (43 ms at 48 kHz) before its length.
            EXPECT_LE(last, elapsedMs + 100.0) << "progress event " << seen;
        }
        return States(rt.Events()).size() >= 2;
    };
    ASSERT_TRUE(PumpUntil(check, 20s));
    check();
    EXPECT_GT(seen, 5u);
    EXPECT_GT(last, 2000.0);
}

TEST_F(Playback, PlaysToTheEndWithProgressAndOneStoppedEvent) {
    const size_t heardFrom = ear.FrameNow();
    const auto start = rt.CallPromise("RNWinAudio", "startPlayback", {Media(L"tone1000.wav")});
    ASSERT_TRUE(start.resolved) << start.message;
    EXPECT_EQ(start.value, true);
    // "playing" is announced before the promise settles.
    ASSERT_FALSE(rt.Events().empty());
    EXPECT_EQ(States(rt.Events()), std::vector<std::string>{"playing"});

    ASSERT_TRUE(PumpUntil([&] { return States(rt.Events()).size() >= 2; }, 20s));
    PumpFor(500ms);
    const auto events = rt.Events();
    EXPECT_EQ(States(events), (std::vector<std::string>{"playing", "stopped"}));

    // Progress about every 100 ms, positions advancing within the 3 s of the file, and none after
    // the end.
    const auto progress = Progress(events);
    ASSERT_GE(progress.size(), 15u);
    double previous = -1;
    for (const auto& p : progress) {
        const double at = p.value("currentTimeMs", -1.0);
        EXPECT_GE(at, previous);
        EXPECT_NEAR(p.value("durationMs", 0.0), 3000.0, 50.0);
        EXPECT_LE(at, p.value("durationMs", 0.0));
        previous = at;
    }
    EXPECT_GT(previous, 2000.0);
    EXPECT_EQ(events.back().name, "playerStateChanged");

    // What the sink played: the tone, for about the file's length.
    const double heard = HeardSince(heardFrom, 1000.0);
    EXPECT_GT(heard, 2.4);
    EXPECT_LT(heard, 3.3);

    // The player is gone: a resumption finds none and its progress thread ends at once.
    rt.ClearEvents();
    ASSERT_TRUE(rt.CallPromise("RNWinAudio", "resumePlayback").resolved);
    PumpFor(500ms);
    EXPECT_EQ(States(rt.Events()), std::vector<std::string>{"playing"});
    EXPECT_TRUE(Progress(rt.Events()).empty());
}

TEST_F(Playback, PauseResumeSeekAndStop) {
    ASSERT_TRUE(rt.CallPromise("RNWinAudio", "startPlayback", {Media(L"long660.wav")}).resolved);
    ASSERT_TRUE(WaitForProgress(rt, 5));

    ASSERT_TRUE(rt.CallPromise("RNWinAudio", "pausePlayback").resolved);
    EXPECT_EQ(States(rt.Events()).back(), "paused");
    PumpFor(300ms);  // a poll already under way may still report
    const size_t pausedCount = ProgressCount(rt);
    const double pausedAt = LastPositionMs(rt);
    const size_t quietFrom = ear.FrameNow();
    PumpFor(1000ms);
    EXPECT_EQ(ProgressCount(rt), pausedCount) << "progress while paused";
    EXPECT_LT(HeardSince(quietFrom, 660.0), 0.2) << "sound while paused";

    EXPECT_GT(pausedAt, 0.0);
    EXPECT_LT(pausedAt, 5000.0);

    // A seek while paused takes effect when playing resumes.
    ASSERT_TRUE(rt.CallPromise("RNWinAudio", "seekToTime", {5.0}).resolved);
    PumpFor(300ms);
    EXPECT_EQ(ProgressCount(rt), pausedCount) << "progress after a seek while paused";
    ASSERT_TRUE(rt.CallPromise("RNWinAudio", "resumePlayback").resolved);
    EXPECT_EQ(States(rt.Events()).back(), "playing");
    ASSERT_TRUE(WaitForProgress(rt, pausedCount + 3));
    const auto resumed = Progress(rt.Events())[pausedCount].value("currentTimeMs", -1.0);
    EXPECT_GE(resumed, 5000.0 - 50.0);
    EXPECT_LT(resumed, 5000.0 + 700.0);

    const size_t beforeSeek = ProgressCount(rt);
    ASSERT_TRUE(rt.CallPromise("RNWinAudio", "seekToTime", {8.0}).resolved);
    ASSERT_TRUE(PumpUntil([&] { return LastPositionMs(rt) >= 8000.0; }, 5s))
        << "position after the seek: " << LastPositionMs(rt);
    EXPECT_GT(ProgressCount(rt), beforeSeek);
    EXPECT_LT(LastPositionMs(rt), 10000.0);
    const size_t heardFrom = ear.FrameNow();
    EXPECT_TRUE(HeardFor(heardFrom, 660.0, 0.3)) << "no sound after the seek";

    rt.ClearEvents();
    ASSERT_TRUE(rt.CallPromise("RNWinAudio", "stopPlayback").resolved);
    PumpFor(600ms);
    // A poll already past its check may still report once after the stop; nothing more comes.
    const auto events = rt.Events();
    const auto stopped = std::find_if(events.begin(), events.end(), [](const EmittedEvent& e) {
        return e.name == "playerStateChanged";
    });
    ASSERT_NE(stopped, events.end());
    EXPECT_EQ(stopped->argument, json({{"state", "stopped"}}));
    EXPECT_EQ(States(events).size(), 1u);
    EXPECT_LE(events.end() - stopped - 1, 1) << "progress after the stop";
}

TEST_F(Playback, PlaysEachKindOfSource) {
    std::string port;
    std::ifstream(std::filesystem::path(WorldPath(L"http.port"))) >> port;
    ASSERT_FALSE(port.empty());
    std::string spaced = "file:///" + Media(L"with space.wav");
    for (char& c : spaced) c = c == '\\' ? '/' : c;
    spaced.replace(spaced.find(' '), 1, "%20");
    const struct {
        std::string source;
        double frequency;
    } cases[] = {
        {Media(L"tone1000.m4a"), 1000.0},
        {Media(L"tone1000.mp3"), 1000.0},
        {spaced, 1000.0},
        {"http://127.0.0.1:" + port + "/tone1000.m4a", 1000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        rt.ClearEvents();
        const size_t heardFrom = ear.FrameNow();
        const auto start = rt.CallPromise("RNWinAudio", "startPlayback", {c.source});
        ASSERT_TRUE(start.resolved) << start.message;
        ASSERT_TRUE(WaitForProgress(rt, 5)) << "never reached the playing state";
        EXPECT_TRUE(HeardFor(heardFrom, c.frequency, 0.5));
        EXPECT_NEAR(Progress(rt.Events()).back().value("durationMs", 0.0), 3000.0, 100.0);
        ASSERT_TRUE(rt.CallPromise("RNWinAudio", "stopPlayback").resolved);
    }
}

TEST_F(Playback, MissingFileRejectsAndTheCurrentPlayerPlaysOn) {
    ASSERT_TRUE(rt.CallPromise("RNWinAudio", "startPlayback", {Media(L"long660.wav")}).resolved);
    ASSERT_TRUE(WaitForProgress(rt, 3));
    rt.ClearEvents();
    const auto missing =
        rt.CallPromise("RNWinAudio", "startPlayback", {Media(L"no such file.wav")});
    ASSERT_TRUE(missing.settled);
    EXPECT_FALSE(missing.resolved);
    EXPECT_EQ(missing.message,
              WideToUtf8(winrt::SystemMessageText(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))));
    EXPECT_TRUE(States(rt.Events()).empty());
    const size_t count = ProgressCount(rt);
    ASSERT_TRUE(WaitForProgress(rt, count + 3)) << "the earlier player stopped";
    const size_t heardFrom = ear.FrameNow();
    EXPECT_TRUE(HeardFor(heardFrom, 660.0, 0.2));
}

TEST_F(Playback, StartingAnotherSourceReplacesThePlayerSilently) {
    ASSERT_TRUE(rt.CallPromise("RNWinAudio", "startPlayback", {Media(L"long660.wav")}).resolved);
    ASSERT_TRUE(WaitForProgress(rt, 3));
    rt.ClearEvents();
    ASSERT_TRUE(rt.CallPromise("RNWinAudio", "startPlayback", {Media(L"tone1000.wav")}).resolved);
    EXPECT_EQ(States(rt.Events()), std::vector<std::string>{"playing"});
    ASSERT_TRUE(WaitForProgress(rt, 3));
    PumpFor(300ms);
    const size_t heardFrom = ear.FrameNow();
    EXPECT_TRUE(HeardFor(heardFrom, 1000.0, 0.4));
    EXPECT_LT(HeardSince(heardFrom, 660.0), 0.1) << "the replaced player still sounds";
    EXPECT_NEAR(Progress(rt.Events()).back().value("durationMs", 0.0), 3000.0, 50.0);
}

// The end of a clip may be on its way from the player's thread when a new start replaces that
// player: it must not end the player that replaced it.
TEST_F(Playback, AnEndOnItsWayFromAReplacedPlayerLeavesTheNewOneAlone) {
    static std::atomic<bool> armed;
    static HANDLE reached;
    static HANDLE release;
    UniqueKernelHandle reachedEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueKernelHandle releaseEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    reached = reachedEvent.Get();
    release = releaseEvent.Get();
    armed = true;
    winrt::Windows::Media::Playback::SetMediaPlayerRaiseHookForTesting([] {
        if (!armed.exchange(false)) return;
        SetEvent(reached);
        WaitForSingleObject(release, 10000);
    });
    ASSERT_TRUE(rt.CallPromise("RNWinAudio", "startPlayback", {Media(L"tone1000.wav")}).resolved);
    const bool endHeld =
        PumpUntil([&] { return WaitForSingleObject(reached, 0) == WAIT_OBJECT_0; }, 10s);
    if (endHeld) {
        rt.ClearEvents();
        const bool replaced =
            rt.CallPromise("RNWinAudio", "startPlayback", {Media(L"long660.wav")}).resolved;
        SetEvent(release);
        ASSERT_TRUE(replaced);
    }
    SetEvent(release);
    winrt::Windows::Media::Playback::SetMediaPlayerRaiseHookForTesting(nullptr);
    ASSERT_TRUE(endHeld) << "the first clip never ended";
    ASSERT_TRUE(WaitForProgress(rt, 3));
    PumpFor(300ms);
    const size_t heardFrom = ear.FrameNow();
    EXPECT_TRUE(HeardFor(heardFrom, 660.0, 0.4)) << "the new player was ended";
    EXPECT_EQ(States(rt.Events()), std::vector<std::string>{"playing"});
}

TEST_F(Playback, ManyQuickStartsAndStopsLeaveAWorkingPlayer) {
    for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(
            rt.CallPromise("RNWinAudio", "startPlayback", {Media(L"tone1000.wav")}).resolved);
        ASSERT_TRUE(rt.CallPromise("RNWinAudio", "stopPlayback").resolved);
    }
    PumpFor(500ms);
    const size_t quietFrom = ear.FrameNow();
    PumpFor(700ms);
    EXPECT_LT(HeardSince(quietFrom, 1000.0), 0.1) << "a stopped player plays on";
    rt.ClearEvents();
    ASSERT_TRUE(rt.CallPromise("RNWinAudio", "startPlayback", {Media(L"long660.wav")}).resolved);
    ASSERT_TRUE(WaitForProgress(rt, 5));
    const size_t heardFrom = ear.FrameNow();
    EXPECT_TRUE(HeardFor(heardFrom, 660.0, 0.3));
}

TEST_F(Playback, OverlappingStartsLeaveOnePlayerThatStops) {
    std::vector<TestRuntime::PendingPromise> starts;
    for (int i = 0; i < 4; ++i)
        starts.push_back(rt.StartPromise("RNWinAudio", "startPlayback", {Media(L"long660.wav")}));
    for (auto& start : starts) {
        const auto result = start.Wait();
        ASSERT_TRUE(result.resolved) << result.message;
    }
    ASSERT_TRUE(WaitForProgress(rt, 3));
    ASSERT_TRUE(rt.CallPromise("RNWinAudio", "stopPlayback").resolved);
    PumpFor(400ms);
    const size_t quietFrom = ear.FrameNow();
    PumpFor(1000ms);
    EXPECT_LT(HeardSince(quietFrom, 660.0), 0.1) << "a player plays on after the stop";
}

// Without a listener, whose recording grows with every second it runs.
class PlaybackCost : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(WorldPath(L"x").empty()) << "the audio fixture is not running";
    }
    void TearDown() override { rt.CallPromise("RNWinAudio", "stopPlayback"); }

    bool PlayToEnd(const std::wstring& name) {
        rt.ClearEvents();
        const auto start = rt.CallPromise("RNWinAudio", "startPlayback", {Media(name)});
        return start.resolved && WaitForStates(rt, 2) &&
               States(rt.Events()) == std::vector<std::string>{"playing", "stopped"};
    }

    TestRuntime rt;
};

TEST_F(PlaybackCost, ThirtyClipsGiveBackTheThreadsAndMemoryTheyTook) {
    // The first clip of a process loads the decoders and connects to the sound server, for good.
    ASSERT_TRUE(PlayToEnd(L"short1000.wav"));
    const int threadsBefore = ThreadCount();
    const double memoryBefore = WorkingSetMiB();
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(PlayToEnd(L"short1000.wav")) << "clip " << i;
    // Threads the system's pool no longer needs leave after a few idle seconds.
    PumpUntil([&] { return ThreadCount() <= threadsBefore + 3; }, 30s);
    EXPECT_LE(ThreadCount(), threadsBefore + 3) << "threads before: " << threadsBefore;
    EXPECT_LE(WorkingSetMiB(), memoryBefore + 8.0) << "MiB before: " << memoryBefore;
}

// A clip from a URL is held in memory while it plays (2.3 MB here); each stopped clip gives it
// back. The first clips fill the caches of the process's heap and decoders; from then on the
// working set stays put.
TEST_F(PlaybackCost, ClipsFromAUrlGiveBackTheirBytes) {
    std::string port;
    std::ifstream(std::filesystem::path(WorldPath(L"http.port"))) >> port;
    ASSERT_FALSE(port.empty());
    const std::string url = "http://127.0.0.1:" + port + "/long660.wav";
    auto playAndStop = [&] {
        const auto start = rt.CallPromise("RNWinAudio", "startPlayback", {url});
        return start.resolved && start.value == true &&
               rt.CallPromise("RNWinAudio", "stopPlayback").resolved;
    };
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(playAndStop()) << "warm-up clip " << i;
    const double memoryBefore = WorkingSetMiB();
    for (int i = 0; i < 24; ++i) ASSERT_TRUE(playAndStop()) << "clip " << i;
    // A stopped clip is let go of by its own playback's thread once that has fetched and opened
    // it: on a loaded machine those threads end well after the stops, so their end is waited for.
    PumpUntil([&] { return WorkingSetMiB() <= memoryBefore + 10.0; }, 30s);
    EXPECT_LE(WorkingSetMiB(), memoryBefore + 10.0) << "MiB before: " << memoryBefore;
}

TEST_F(Playback, ClipsThatCannotBePlayedEndWithStopped) {
    std::string port;
    std::ifstream(std::filesystem::path(WorldPath(L"http.port"))) >> port;
    ASSERT_FALSE(port.empty());
    const std::string sources[] = {
        Media(L"empty.m4a"),   Media(L"random.m4a"),
        Media(L"text.m4a"),    Media(L"cutoff.m4a"),
        Media(L"noindex.m4a"), "http://127.0.0.1:" + port + "/no-such-clip.m4a",
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source);
        rt.ClearEvents();
        const auto start = rt.CallPromise("RNWinAudio", "startPlayback", {source});
        ASSERT_TRUE(start.resolved) << start.message;
        EXPECT_EQ(start.value, true);
        EXPECT_TRUE(WaitForStates(rt, 2)) << "still playing";
        PumpFor(300ms);
        EXPECT_EQ(States(rt.Events()), (std::vector<std::string>{"playing", "stopped"}));
        // The player is gone: resuming finds nothing to play.
        rt.ClearEvents();
        ASSERT_TRUE(rt.CallPromise("RNWinAudio", "resumePlayback").resolved);
        PumpFor(300ms);
        EXPECT_TRUE(Progress(rt.Events()).empty());
    }
}

TEST_F(Playback, AFailureBeforePlayingWasAnnouncedIsAnsweredAfterIt) {
    // Hold the start between Play and its announcement for longer than the empty file takes to
    // fail.
    const StartHook slowStart([] { Sleep(1000); });
    const auto start = rt.CallPromise("RNWinAudio", "startPlayback", {Media(L"empty.m4a")});
    ASSERT_TRUE(start.resolved) << start.message;
    ASSERT_TRUE(WaitForStates(rt, 2));
    PumpFor(300ms);
    EXPECT_EQ(States(rt.Events()), (std::vector<std::string>{"playing", "stopped"}));
}

TEST_F(Playback, AStartWhoseProgressThreadCannotStartRejectsAndLeavesNoPlayer) {
    const size_t heardFrom = ear.FrameNow();
    {
        const StartHook failing(ThreadCannotStart);
        const auto start = rt.CallPromise("RNWinAudio", "startPlayback", {Media(L"long660.wav")});
        ASSERT_TRUE(start.settled);
        EXPECT_FALSE(start.resolved);
        EXPECT_EQ(start.message, "PLAY_FAILED");
    }
    EXPECT_TRUE(rt.Events().empty());
    PumpFor(2000ms);  // longer than a source takes to open and sound
    EXPECT_LT(HeardSince(heardFrom, 660.0), 0.1) << "the player of the rejected start plays";
    // Nothing stored either: a resumption has no player to play.
    ASSERT_TRUE(rt.CallPromise("RNWinAudio", "resumePlayback").resolved);
    const size_t quietFrom = ear.FrameNow();
    PumpFor(1000ms);
    EXPECT_TRUE(Progress(rt.Events()).empty());
    EXPECT_LT(HeardSince(quietFrom, 660.0), 0.1);
}

TEST_F(Playback, AResumptionWhoseProgressThreadCannotStartStopsThePlayer) {
    ASSERT_TRUE(rt.CallPromise("RNWinAudio", "startPlayback", {Media(L"long660.wav")}).resolved);
    ASSERT_TRUE(WaitForProgress(rt, 3));
    ASSERT_TRUE(rt.CallPromise("RNWinAudio", "pausePlayback").resolved);
    rt.ClearEvents();
    {
        const StartHook failing(ThreadCannotStart);
        const auto resume = rt.CallPromise("RNWinAudio", "resumePlayback");
        ASSERT_TRUE(resume.resolved);
        EXPECT_EQ(resume.value, true);
    }
    EXPECT_EQ(States(rt.Events()), std::vector<std::string>{"stopped"});
    PumpFor(300ms);
    const size_t quietFrom = ear.FrameNow();
    PumpFor(1000ms);
    EXPECT_LT(HeardSince(quietFrom, 660.0), 0.1) << "the player plays on without progress";
    EXPECT_TRUE(Progress(rt.Events()).empty());
}

std::mutex waitsMutex;
std::vector<std::chrono::milliseconds> waits;

TEST_F(Playback, ProgressPollsAskForATenthOfASecondBetweenThem) {
    {
        std::lock_guard lock(waitsMutex);
        waits.clear();
    }
    SetProgressWaitObserverForTesting([](std::chrono::milliseconds wait) {
        std::lock_guard lock(waitsMutex);
        waits.push_back(wait);
    });
    ASSERT_TRUE(rt.CallPromise("RNWinAudio", "startPlayback", {Media(L"long660.wav")}).resolved);
    const bool progressed = WaitForProgress(rt, 5);
    SetProgressWaitObserverForTesting(nullptr);
    ASSERT_TRUE(progressed);
    std::lock_guard lock(waitsMutex);
    ASSERT_GE(waits.size(), 4u);
    for (const auto wait : waits) EXPECT_EQ(wait.count(), 100);
}

// A clip from a URL whose body never ends, sent by the transfer tests' loopback server, which
// tells how the sending went: whether the connection is still open, how much went out, and
// whether the client closed it ("peer") or the server gave up ("limit", after 512 MiB).
class EndlessClip {
public:
    // rate: bytes a second, 0 for as fast as it goes.
    EndlessClip(const char* name, int rate) {
        m_id = std::string(name) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(GetTickCount64());
        m_url =
            Testing::TestServer::Get().Url("/endless?id=" + m_id + "&rate=" + std::to_string(rate));
    }
    const std::string& Url() const { return m_url; }

    // The server's account of the sending; null before it began.
    json State() const {
        using namespace winrt::Windows;
        try {
            const Web::Http::HttpClient client;
            const Foundation::Uri uri(
                Utf8ToWide(Testing::TestServer::Get().Url("/endless-state?id=" + m_id)));
            const auto response = client
                                      .SendRequestAsync(Web::Http::HttpRequestMessage(
                                          Web::Http::HttpMethod::Get(), uri))
                                      .get();
            if (response.StatusCode() != Web::Http::HttpStatusCode::Ok) return nullptr;
            return json::parse(WideToUtf8(response.Content().ReadAsStringAsync().get()));
        } catch (...) {
            return nullptr;
        }
    }
    double Sent() const {
        const json state = State();
        return state.is_object() ? state.value("sent", 0.0) : 0.0;
    }
    bool Closed() const {
        const json state = State();
        return state.is_object() && !state.value("open", true);
    }

private:
    std::string m_id;
    std::string m_url;
};

// What one clip's download may hold (a constant of the player's): over an hour of AAC at
// 128 kbit/s, 0.96 MB a minute.
constexpr double kClipBytesBound = 64.0 * 1024 * 1024;
// Slow enough that an endless clip stays far below the bound for as long as a test waits.
constexpr int kSlowRate = 1 << 20;

class ClipDownload : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(WorldPath(L"x").empty()) << "the audio fixture is not running";
        HALVOTRA_REQUIRE_TEST_SERVER();
    }
    void TearDown() override { rt.CallPromise("RNWinAudio", "stopPlayback"); }

    // Starts the clip and waits until its body is coming in.
    void StartDownloading(const EndlessClip& clip) {
        const auto start = rt.CallPromise("RNWinAudio", "startPlayback", {clip.Url()});
        ASSERT_TRUE(start.resolved) << start.message;
        ASSERT_TRUE(PumpUntil([&] { return clip.Sent() >= 256.0 * 1024; }, 20s))
            << "the download never began";
    }

    // Waits until the client has closed the connection, well short of the bound.
    void ExpectClosedByThePlayer(const EndlessClip& clip) {
        EXPECT_TRUE(PumpUntil([&] { return clip.Closed(); }, 20s)) << "still downloading";
        const json state = clip.State();
        EXPECT_EQ(state.value("ended", json()), json("peer")) << state.dump();
        EXPECT_LT(state.value("sent", 0.0), kClipBytesBound) << state.dump();
    }

    TestRuntime rt;
};

TEST_F(ClipDownload, StoppingAClipEndsItsDownload) {
    const EndlessClip clip("stop", kSlowRate);
    ASSERT_NO_FATAL_FAILURE(StartDownloading(clip));
    ASSERT_TRUE(rt.CallPromise("RNWinAudio", "stopPlayback").resolved);
    EXPECT_EQ(States(rt.Events()), (std::vector<std::string>{"playing", "stopped"}));
    ExpectClosedByThePlayer(clip);
}

TEST_F(ClipDownload, ANewStartEndsTheEarlierDownload) {
    const EndlessClip clip("replaced", kSlowRate);
    ASSERT_NO_FATAL_FAILURE(StartDownloading(clip));
    ASSERT_TRUE(rt.CallPromise("RNWinAudio", "startPlayback", {Media(L"short1000.wav")}).resolved);
    ExpectClosedByThePlayer(clip);
}

TEST_F(ClipDownload, AClipPastTheBoundEndsWithStopped) {
    const EndlessClip clip("bound", 0);
    const auto start = rt.CallPromise("RNWinAudio", "startPlayback", {clip.Url()});
    ASSERT_TRUE(start.resolved) << start.message;
    ASSERT_TRUE(WaitForStates(rt, 2, 120s)) << "sent so far: " << clip.Sent();
    PumpFor(300ms);
    EXPECT_EQ(States(rt.Events()), (std::vector<std::string>{"playing", "stopped"}));
    ASSERT_TRUE(PumpUntil([&] { return clip.Closed(); }, 20s)) << "still downloading";
    const json state = clip.State();
    EXPECT_EQ(state.value("ended", json()), json("peer")) << state.dump();
    EXPECT_GE(state.value("sent", 0.0), kClipBytesBound) << state.dump();
}

// The player on its own: a failure that comes before anyone listens is not lost, as the module
// adds its handlers only after setting the source.
TEST(MediaPlayer, AFailureBeforeAnyHandlerIsToldOncePlayIsAsked) {
    using namespace winrt::Windows;
    using Media::Playback::MediaPlaybackState;
    ASSERT_FALSE(WorldPath(L"x").empty()) << "the audio fixture is not running";
    Media::Playback::MediaPlayer player;
    player.Source(Media::Core::MediaSource::CreateFromStorageFile(
        Storage::StorageFile::GetFileFromPathAsync(WorldPath(L"media\\empty.m4a")).get()));
    ASSERT_TRUE(PumpUntil(
        [&] { return player.PlaybackSession().PlaybackState() == MediaPlaybackState::None; }, 10s))
        << "the empty file did not fail";
    const UniqueKernelHandle told(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<int32_t> code{0};
    player.MediaFailed([&](const auto&, const Media::Playback::MediaPlayerFailedEventArgs& args) {
        code = args.ExtendedErrorCode();
        SetEvent(told.Get());
        return 0;
    });
    PumpFor(300ms);
    EXPECT_EQ(WaitForSingleObject(told.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "told before playing was asked for";
    player.Play();
    EXPECT_EQ(WaitForSingleObject(told.Get(), 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(FAILED(code.load())) << code.load();
    player.Close();
}

}  // namespace
}  // namespace HalvotraWindows
