#include "modules/media/ClipPlayer.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "common/Text.h"
#include "common/Trace.h"
#include "modules/media/AudioRules.h"
#include "modules/storage/files/PathRules.h"
#include "platform/react/RejectFailure.h"
#include "platform/winrt/Error.h"
#include "platform/winrt/media/MediaPlayback.h"
#include "platform/winrt/storage/StorageFile.h"
#include "platform/winrt/Uri.h"

namespace HalvotraWindows {

using winrt::Windows::Media::Core::MediaSource;
using winrt::Windows::Media::Playback::MediaPlaybackState;
using winrt::Windows::Media::Playback::MediaPlayer;
using winrt::Windows::Media::Playback::MediaPlayerFailedEventArgs;
using winrt::Windows::Storage::StorageFile;

EventSource<const std::string&> playerStateSource("playerStateChanged");
EventSource<double, double> playerProgressSource("playerProgress");

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// The one player of the process, whichever module object works on it.
struct PlayerState {
    std::mutex mutex;
    std::optional<MediaPlayer> player;
    // The current player's handlers, removed when these are reset.
    winrt::event_revoker mediaEnded;
    winrt::event_revoker mediaFailed;
    std::atomic<int32_t> progressGeneration{0};
};

// Never destroyed: detached progress threads and platform callbacks may still reach it while the
// process exits.
PlayerState& GetPlayerState() {
    static PlayerState* const state = new PlayerState();
    return *state;
}

std::atomic<ProgressThreadStartHook> progressThreadStartHook{nullptr};
std::atomic<ProgressWaitObserver> progressWaitObserver{nullptr};

void TellState(const std::string& state) noexcept {
    playerStateSource.Raise(state);
}

// Lets go of the player's handlers; under the state mutex.
void RemovePlayerHandlers(PlayerState& state) noexcept {
    state.mediaEnded.revoke();
    state.mediaFailed.revoke();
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
    PlayerState& state = GetPlayerState();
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
    PlayerState& state = GetPlayerState();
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
// media, or its failure, before that start has told "playing": the "stopped" answering it must
// not overtake "playing", so the start tells it itself once it has announced.
struct Announcement {
    enum Stage : int { kAnnouncing, kAnnounced, kEndedEarly };
    std::atomic<int> stage{kAnnouncing};
};

// The end of the media: stops the player that reached it and tells "stopped", unless a later
// start or stop has replaced that player already (its end may still be on its way then, and must
// not end the player that replaced it).
int32_t OnMediaEnded(Announcement& announcement, const MediaPlayer& player) noexcept {
    try {
        int expected = Announcement::kAnnouncing;
        if (announcement.stage.compare_exchange_strong(expected, Announcement::kEndedEarly))
            return 0;
        if (StopOwnPlayer(player)) TellState("stopped");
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
    PlayerState& state = GetPlayerState();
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
    const int32_t generation = ++GetPlayerState().progressGeneration;
    if (const ProgressThreadStartHook hook = progressThreadStartHook.load()) hook();
    std::thread(ProgressThreadProc, std::make_unique<int32_t>(generation)).detach();
}

}  // namespace

winrt::fire_and_forget PlayClip(std::string source, std::function<void()> started,
                                std::function<void(std::exception_ptr failure)> failed) {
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
            PlayerState& state = GetPlayerState();
            std::lock_guard lock(state.mutex);
            // A start that overlapped this one stored its player after this one's StopPlayer:
            // stop it here, or it would play on out of every method's reach.
            if (state.player) RemovePlayerHandlers(state);
            overlapped = std::exchange(state.player, player);
            stored = player;
            state.mediaEnded =
                player.MediaEnded(winrt::auto_revoke,
                                  [announcement](const MediaPlayer& sender, winrt::IInspectable*) {
                                      return OnMediaEnded(*announcement, sender);
                                  });
            state.mediaFailed = player.MediaFailed(
                winrt::auto_revoke,
                [announcement](const MediaPlayer& sender, const MediaPlayerFailedEventArgs& args) {
                    return OnMediaFailed(*announcement, sender, args);
                });
        }
        if (overlapped) PauseAndClose(*overlapped, "RNWinAudio: stopping an overlapped player");
        player.Play();
        StartProgressTimer();
        TellState("playing");
        int expected = Announcement::kAnnouncing;
        const bool endedEarly =
            !announcement->stage.compare_exchange_strong(expected, Announcement::kAnnounced);
        started();
        if (endedEarly && StopOwnPlayer(player)) TellState("stopped");
    } catch (...) {
        // What a failed start stored goes with it: no player plays on behind a failure.
        const bool stillOurs = stored && StopOwnPlayer(*stored);
        if (stored && !stillOurs && CaughtPlatformCode() == RO_E_CLOSED) {
            // A later start or stop closed this start's player before it could play: the start
            // counts as made and at once replaced, as it would have been a moment later.
            started();
        } else {
            failed(std::current_exception());
        }
    }
}

void PauseClip() {
    {
        PlayerState& state = GetPlayerState();
        std::lock_guard lock(state.mutex);
        try {
            if (state.player) state.player->Pause();
        } catch (...) {
            TraceCurrentException("RNWinAudio.pausePlayback");
        }
    }
    TellState("paused");
}

void ResumeClip() {
    {
        PlayerState& state = GetPlayerState();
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
        // As a start does: no player plays on that nothing reports.
        TraceCurrentException("RNWinAudio.resumePlayback: progress thread");
        StopPlayer();
        TellState("stopped");
        return;
    }
    TellState("playing");
}

void StopClip() {
    StopPlayer();
    TellState("stopped");
}

void SeekClip(double seconds) {
    PlayerState& state = GetPlayerState();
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

void SetProgressThreadStartHookForTesting(ProgressThreadStartHook hook) {
    progressThreadStartHook = hook;
}

void SetProgressWaitObserverForTesting(ProgressWaitObserver observer) {
    progressWaitObserver = observer;
}

}  // namespace HalvotraWindows
