#include "modules/media/AudioModule.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "common/AppFolders.h"
#include "common/GeneratedNames.h"
#include "common/Text.h"
#include "common/Trace.h"
#include "modules/media/AudioRules.h"
#include "modules/storage/PathRules.h"
#include "platform/react/EventSource.h"
#include "platform/react/RejectFailure.h"
#include "platform/winrt/Error.h"
#include "platform/winrt/MediaCapture.h"
#include "platform/winrt/MediaPlayback.h"
#include "platform/winrt/StorageFile.h"
#include "platform/winrt/StorageFolder.h"
#include "platform/winrt/Uri.h"

namespace HalvotraWindows {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueObject;
using Microsoft::ReactNative::ModuleRegistrar;
using Microsoft::ReactNative::ReactContext;
using Microsoft::ReactNative::ReactPromise;
using winrt::Windows::Media::Capture::LowLagMediaRecording;
using winrt::Windows::Media::Capture::MediaCapture;
using winrt::Windows::Media::Capture::MediaCaptureInitializationSettings;
using winrt::Windows::Media::Capture::MediaCapturePauseBehavior;
using winrt::Windows::Media::Capture::StreamingCaptureMode;
using winrt::Windows::Media::Core::MediaSource;
using winrt::Windows::Media::MediaProperties::AudioEncodingQuality;
using winrt::Windows::Media::MediaProperties::MediaEncodingProfile;
using winrt::Windows::Media::Playback::MediaPlaybackState;
using winrt::Windows::Media::Playback::MediaPlayer;
using winrt::Windows::Media::Playback::MediaPlayerFailedEventArgs;
using winrt::Windows::Storage::CreationCollisionOption;
using winrt::Windows::Storage::StorageFile;
using winrt::Windows::Storage::StorageFolder;

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// The one recording and the one player of the process, whichever module object works on them.
struct AudioState {
    std::mutex mutex;
    std::optional<MediaCapture> capture;
    std::optional<LowLagMediaRecording> recording;
    std::wstring recordingPath;
    std::optional<MediaPlayer> player;
    int64_t mediaEndedToken = 0;
    int64_t mediaFailedToken = 0;
    std::atomic<int32_t> progressGeneration{0};
};

// Never destroyed: detached progress threads and platform callbacks may still reach it while the
// process exits.
AudioState& GetAudioState() {
    static AudioState* const state = new AudioState();
    return *state;
}

// Bound to the module object initialised last; raised from platform and progress threads.
EventSource<double, double> playerProgressSource("playerProgress");
EventSource<const std::string&> playerStateSource("playerStateChanged");

void EmitPlayerState(const std::string& state) noexcept {
    playerStateSource.Raise(state);
}

std::wstring GetVoiceCacheDir() {
    return ResolveAppFolder({L"cache", L"voice"}, {L"voice"});
}

// ---- Recording ----

std::function<void()> stopRecordingHookForTesting;

// The stored recording, taken out of the state: the state is idle afterwards.
struct TakenRecording {
    std::optional<LowLagMediaRecording> recording;
    std::optional<MediaCapture> capture;
    std::wstring path;
};

TakenRecording TakeRecording() {
    AudioState& state = GetAudioState();
    std::lock_guard lock(state.mutex);
    return {std::exchange(state.recording, std::nullopt),
            std::exchange(state.capture, std::nullopt),
            std::exchange(state.recordingPath, std::wstring())};
}

// Stops and finishes the recording, then closes its capture; a failure skips the rest. Runs on
// the thread pool, so a caller may also block on it from a thread that pumps no messages.
winrt::Windows::Foundation::IAsyncAction StopFinishClose(
    std::optional<LowLagMediaRecording> recording, std::optional<MediaCapture> capture) {
    try {
        co_await winrt::resume_background();
        if (recording) {
            co_await recording->StopAsync();
            co_await recording->FinishAsync();
        }
        if (capture) capture->Close();
    } catch (...) {
        TraceCurrentException("RNWinAudio: ending a recording");
    }
}

winrt::fire_and_forget EndRecording(std::optional<LowLagMediaRecording> recording,
                                    std::optional<MediaCapture> capture) {
    try {
        co_await StopFinishClose(std::move(recording), std::move(capture));
    } catch (...) {
        TraceCurrentException("RNWinAudio: ending a replaced recording");
    }
}

winrt::fire_and_forget StartRecordingAsync(ReactPromise<JSValueObject> promise) {
    try {
        MediaCapture capture;
        MediaCaptureInitializationSettings settings;
        settings.StreamingCaptureMode(StreamingCaptureMode::Audio);
        co_await capture.InitializeAsync(settings);
        const std::wstring folderPath = GetVoiceCacheDir();
        const std::wstring name = L"voice-" + GuidHex20() + L".m4a";
        const StorageFolder folder = co_await StorageFolder::GetFolderFromPathAsync(folderPath);
        const StorageFile file =
            co_await folder.CreateFileAsync(name, CreationCollisionOption::ReplaceExisting);
        const auto profile = MediaEncodingProfile::CreateM4a(AudioEncodingQuality::Medium);
        LowLagMediaRecording recording =
            co_await capture.PrepareLowLagRecordToStorageFileAsync(profile, file);
        co_await recording.StartAsync();
        std::wstring path = JoinPath(folderPath, name);
        std::string pathUtf8 = WideToUtf8(path);
        std::optional<LowLagMediaRecording> earlierRecording;
        std::optional<MediaCapture> earlierCapture;
        {
            AudioState& state = GetAudioState();
            std::lock_guard lock(state.mutex);
            earlierRecording = std::exchange(state.recording, std::move(recording));
            earlierCapture = std::exchange(state.capture, std::move(capture));
            state.recordingPath = std::move(path);
        }
        // A recording that an overlapping start replaced can no longer be stopped by JavaScript:
        // end it as stopRecording would, so its file is finished and the microphone let go.
        if (earlierRecording || earlierCapture)
            EndRecording(std::move(earlierRecording), std::move(earlierCapture));
        JSValueObject result;
        result["path"] = std::move(pathUtf8);
        promise.Resolve(result);
    } catch (...) {
        // A refused microphone, but equally a voice folder or file that may not be made.
        RejectFailure(promise, "RECORDER_INIT_FAILED", PlatformText::Message,
                      {{E_ACCESSDENIED, "NO_MIC_PERMISSION"}});
    }
}

void ResolveStopped(const ReactPromise<JSValueObject>& promise, const std::wstring& path) {
    JSValueObject result;
    if (!path.empty()) result["filePath"] = WideToUtf8(path);
    promise.Resolve(result);
}

winrt::fire_and_forget StopRecordingAsync(ReactPromise<JSValueObject> promise) {
    std::wstring path;
    try {
        TakenRecording taken = TakeRecording();
        path = taken.path;
        co_await StopFinishClose(std::move(taken.recording), std::move(taken.capture));
        if (stopRecordingHookForTesting) stopRecordingHookForTesting();
        ResolveStopped(promise, path);
    } catch (...) {
        TraceCurrentException("RNWinAudio.stopRecording");
        // stopRecording never rejects: the path is reported whether or not the ending succeeded.
        try {
            ResolveStopped(promise, path);
        } catch (...) {
            TraceCurrentException("RNWinAudio.stopRecording: answering");
        }
    }
}

std::optional<LowLagMediaRecording> StoredRecording() {
    AudioState& state = GetAudioState();
    std::lock_guard lock(state.mutex);
    return state.recording;
}

winrt::fire_and_forget PauseRecordingAsync(ReactPromise<bool> promise) {
    try {
        if (auto recording = StoredRecording())
            co_await recording->PauseAsync(MediaCapturePauseBehavior::RetainHardwareResources);
    } catch (...) {
        TraceCurrentException("RNWinAudio.pauseRecording");
    }
    promise.Resolve(true);
}

winrt::fire_and_forget ResumeRecordingAsync(ReactPromise<bool> promise) {
    try {
        if (auto recording = StoredRecording()) co_await recording->ResumeAsync();
    } catch (...) {
        TraceCurrentException("RNWinAudio.resumeRecording");
    }
    promise.Resolve(true);
}

// ---- Playback ----

std::atomic<ProgressThreadStartHook> progressThreadStartHook{nullptr};
std::atomic<ProgressWaitObserver> progressWaitObserver{nullptr};

// Lets go of the player's handlers; under the state mutex.
void RemovePlayerHandlers(AudioState& state) {
    if (state.mediaEndedToken != 0)
        state.player->MediaEnded(winrt::event_token{state.mediaEndedToken});
    if (state.mediaFailedToken != 0)
        state.player->MediaFailed(winrt::event_token{state.mediaFailedToken});
    state.mediaEndedToken = 0;
    state.mediaFailedToken = 0;
}

void PauseAndClose(const MediaPlayer& player, const char* what) {
    try {
        player.Pause();
        player.Close();
    } catch (...) {
        TraceCurrentException(what);
    }
}

void StopPlayer() {
    AudioState& state = GetAudioState();
    ++state.progressGeneration;
    std::lock_guard lock(state.mutex);
    if (!state.player) return;
    RemovePlayerHandlers(state);
    PauseAndClose(*state.player, "RNWinAudio: stopping the player");
    state.player.reset();
}

// Stops a start's own player as StopPlayer does, and drops it when it is still the current one
// (then true): an overlapping start may have replaced it already.
bool StopOwnPlayer(const MediaPlayer& player) {
    AudioState& state = GetAudioState();
    bool current = false;
    {
        std::lock_guard lock(state.mutex);
        current = state.player && *state.player == player;
        if (current) {
            // Only the current player's progress thread is this player's to end.
            ++state.progressGeneration;
            RemovePlayerHandlers(state);
            state.player.reset();
        }
    }
    PauseAndClose(player, "RNWinAudio: stopping the player");
    return current;
}

// How far a start has come in announcing its player. The platform may report the end of the
// media, or its failure, before that start has emitted "playing": the "stopped" answering it must
// not overtake "playing", so the start emits it itself once it has announced.
struct Announcement {
    enum Stage : int { kAnnouncing, kAnnounced, kEndedEarly };
    std::atomic<int> stage{kAnnouncing};
};

// The end of the media: stops the player that reached it and announces "stopped", unless a later
// start or stop has replaced that player already (its end may still be on its way then, and must
// not end the player that replaced it).
int32_t OnMediaEnded(Announcement& announcement, const MediaPlayer& player) noexcept {
    try {
        int expected = Announcement::kAnnouncing;
        if (announcement.stage.compare_exchange_strong(expected, Announcement::kEndedEarly))
            return 0;
        if (StopOwnPlayer(player)) EmitPlayerState("stopped");
        return 0;
    } catch (const winrt::hresult_error& e) {
        return e.code();
    } catch (...) {
        return winrt::to_hresult_error().code();
    }
}

// A media that cannot be played (nothing, not sound, cut off, or out of reach) ends its player
// as the end of the media does, so that the clip does not stay "playing" for ever.
int32_t OnMediaFailed(Announcement& announcement, const MediaPlayer& player,
                      const MediaPlayerFailedEventArgs& args) noexcept {
    TraceCode("RNWinAudio: the media failed", static_cast<unsigned long>(args.ExtendedErrorCode()));
    return OnMediaEnded(announcement, player);
}

void WaitBetweenPolls() {
    if (const ProgressWaitObserver observer = progressWaitObserver.load())
        observer(kProgressInterval);
    std::this_thread::sleep_for(kProgressInterval);
}

void ProgressTimerLoop(int32_t generation) {
    AudioState& state = GetAudioState();
    for (;;) {
        if (state.progressGeneration.load() != generation) return;
        std::optional<MediaPlayer> player;
        {
            std::lock_guard lock(state.mutex);
            if (!state.player) return;
            player = state.player;
        }
        try {
            const auto session = player->PlaybackSession();
            if (session.PlaybackState() == MediaPlaybackState::Playing) {
                const int64_t position = session.Position().count();
                const int64_t duration = session.NaturalDuration().count();
                playerProgressSource.Raise(TicksToMs(position), TicksToMs(duration));
            }
        } catch (...) {
            TraceCurrentException("RNWinAudio: progress poll");
        }
        WaitBetweenPolls();
        player.reset();
    }
}

void ProgressThreadProc(std::unique_ptr<int32_t> generation) {
    ProgressTimerLoop(*generation);
}

void StartProgressTimer() {
    const int32_t generation = ++GetAudioState().progressGeneration;
    if (const ProgressThreadStartHook hook = progressThreadStartHook.load()) hook();
    std::thread(ProgressThreadProc, std::make_unique<int32_t>(generation)).detach();
}

winrt::fire_and_forget StartPlaybackAsync(std::string source, ReactPromise<bool> promise) {
    std::optional<MediaPlayer> stored;
    try {
        std::optional<MediaSource> mediaSource;
        if (StartsWithHttp(source)) {
            const winrt::Windows::Foundation::Uri uri(Utf8ToWide(source));
            mediaSource = MediaSource::CreateFromUri(uri);
        } else {
            const std::wstring path = MediaUriToPath(Utf8ToWide(source));
            const StorageFile file = co_await StorageFile::GetFileFromPathAsync(path);
            mediaSource = MediaSource::CreateFromStorageFile(file);
        }
        StopPlayer();
        MediaPlayer player;
        player.Source(*mediaSource);
        const auto announcement = std::make_shared<Announcement>();
        std::optional<MediaPlayer> overlapped;
        {
            AudioState& state = GetAudioState();
            std::lock_guard lock(state.mutex);
            // A start that overlapped this one stored its player after this one's StopPlayer:
            // stop it here, or it would play on out of every method's reach.
            if (state.player) RemovePlayerHandlers(state);
            overlapped = std::exchange(state.player, player);
            stored = player;
            state.mediaEndedToken =
                player
                    .MediaEnded([announcement](const MediaPlayer& sender, winrt::IInspectable*) {
                        return OnMediaEnded(*announcement, sender);
                    })
                    .value;
            state.mediaFailedToken =
                player
                    .MediaFailed([announcement](const MediaPlayer& sender,
                                                const MediaPlayerFailedEventArgs& args) {
                        return OnMediaFailed(*announcement, sender, args);
                    })
                    .value;
        }
        if (overlapped) PauseAndClose(*overlapped, "RNWinAudio: stopping an overlapped player");
        player.Play();
        StartProgressTimer();
        EmitPlayerState("playing");
        int expected = Announcement::kAnnouncing;
        const bool endedEarly =
            !announcement->stage.compare_exchange_strong(expected, Announcement::kAnnounced);
        promise.Resolve(true);
        if (endedEarly && StopOwnPlayer(player)) EmitPlayerState("stopped");
    } catch (...) {
        // What a failed start stored goes with it: no player plays on behind a rejection.
        const bool stillOurs = stored && StopOwnPlayer(*stored);
        if (stored && !stillOurs && CaughtPlatformCode() == RO_E_CLOSED) {
            // A later start or stop closed this start's player before it could play: the start
            // counts as made and at once replaced, as it would have been a moment later.
            promise.Resolve(true);
        } else {
            RejectFailure(promise, "PLAY_FAILED");
        }
    }
}

}  // namespace

void FinishRecordingBeforeExit() noexcept {
    try {
        TakenRecording taken = TakeRecording();
        if (!taken.recording && !taken.capture) return;
        StopFinishClose(std::move(taken.recording), std::move(taken.capture)).get();
    } catch (...) {
        TraceCurrentException("RNWinAudio: finishing the recording at exit");
    }
}

void SetStopRecordingHookForTesting(std::function<void()> hook) {
    stopRecordingHookForTesting = std::move(hook);
}

void RNWinAudio::RegisterMembers(ModuleRegistrar<RNWinAudio>& r) {
    r.Method(L"startRecording", &RNWinAudio::startRecording);
    r.Method(L"stopRecording", &RNWinAudio::stopRecording);
    r.Method(L"pauseRecording", &RNWinAudio::pauseRecording);
    r.Method(L"resumeRecording", &RNWinAudio::resumeRecording);
    r.Method(L"startPlayback", &RNWinAudio::startPlayback);
    r.Method(L"pausePlayback", &RNWinAudio::pausePlayback);
    r.Method(L"resumePlayback", &RNWinAudio::resumePlayback);
    r.Method(L"stopPlayback", &RNWinAudio::stopPlayback);
    r.Method(L"seekToTime", &RNWinAudio::seekToTime);
    r.Method(L"addListener", &RNWinAudio::addListener);
    r.Method(L"removeListeners", &RNWinAudio::removeListeners);
    r.Event(L"playerProgress", &RNWinAudio::playerProgress);
    r.Event(L"playerStateChanged", &RNWinAudio::playerStateChanged);
    r.Initializer(&RNWinAudio::Initialize);
}

void RNWinAudio::Initialize(const ReactContext&) {
    m_playerProgress =
        playerProgressSource.Bind(weak_from_this(), &RNWinAudio::RaisePlayerProgress);
    m_playerStateChanged =
        playerStateSource.Bind(weak_from_this(), &RNWinAudio::RaisePlayerStateChanged);
}

void RNWinAudio::RaisePlayerStateChanged(const std::string& state) {
    if (!playerStateChanged) return;
    JSValueObject payload;
    payload["state"] = state;
    playerStateChanged(std::move(payload));
}

void RNWinAudio::RaisePlayerProgress(double currentMs, double durationMs) {
    if (!playerProgress) return;
    JSValueObject payload;
    payload["currentTimeMs"] = currentMs;
    payload["durationMs"] = durationMs;
    playerProgress(std::move(payload));
}

void RNWinAudio::startRecording(JSValue, ReactPromise<JSValueObject> promise) {
    StartRecordingAsync(std::move(promise));
}

void RNWinAudio::stopRecording(ReactPromise<JSValueObject> promise) {
    StopRecordingAsync(std::move(promise));
}

void RNWinAudio::pauseRecording(ReactPromise<bool> promise) {
    PauseRecordingAsync(std::move(promise));
}

void RNWinAudio::resumeRecording(ReactPromise<bool> promise) {
    ResumeRecordingAsync(std::move(promise));
}

void RNWinAudio::startPlayback(std::string source, ReactPromise<bool> promise) {
    StartPlaybackAsync(std::move(source), std::move(promise));
}

void RNWinAudio::pausePlayback(ReactPromise<bool> promise) {
    {
        AudioState& state = GetAudioState();
        std::lock_guard lock(state.mutex);
        try {
            if (state.player) state.player->Pause();
        } catch (...) {
            TraceCurrentException("RNWinAudio.pausePlayback");
        }
    }
    EmitPlayerState("paused");
    promise.Resolve(true);
}

void RNWinAudio::resumePlayback(ReactPromise<bool> promise) {
    {
        AudioState& state = GetAudioState();
        std::lock_guard lock(state.mutex);
        try {
            if (state.player) state.player->Play();
        } catch (...) {
            TraceCurrentException("RNWinAudio.resumePlayback");
        }
    }
    try {
        StartProgressTimer();
    } catch (...) {
        // As startPlayback does: no player plays on that nothing reports. The method never
        // rejects, so it says how it ended.
        TraceCurrentException("RNWinAudio.resumePlayback: progress thread");
        StopPlayer();
        EmitPlayerState("stopped");
        promise.Resolve(true);
        return;
    }
    EmitPlayerState("playing");
    promise.Resolve(true);
}

void RNWinAudio::stopPlayback(ReactPromise<bool> promise) {
    StopPlayer();
    EmitPlayerState("stopped");
    promise.Resolve(true);
}

void RNWinAudio::seekToTime(double seconds, ReactPromise<bool> promise) {
    {
        AudioState& state = GetAudioState();
        std::lock_guard lock(state.mutex);
        try {
            if (state.player) {
                state.player->PlaybackSession().Position(
                    winrt::Windows::Foundation::TimeSpan(SecondsToTicks(seconds)));
            }
        } catch (...) {
            TraceCurrentException("RNWinAudio.seekToTime");
        }
    }
    promise.Resolve(true);
}

void RNWinAudio::addListener(std::string) {}

void RNWinAudio::removeListeners(double) {}

void SetProgressThreadStartHookForTesting(ProgressThreadStartHook hook) {
    progressThreadStartHook = hook;
}

void SetProgressWaitObserverForTesting(ProgressWaitObserver observer) {
    progressWaitObserver = observer;
}

HALVOTRA_MODULE_REGISTRATION(RNWinAudio);

}  // namespace HalvotraWindows
