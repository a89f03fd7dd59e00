#pragma once
// Windows.Media.Core.MediaSource and Windows.Media.Playback.MediaPlayer: Media Foundation's source
// reader decodes, and a thread of the player's own feeds the default audio render endpoint through
// WASAPI. Objects are handles: a copy shares the object. Opening happens in the background once a
// source is set (http and https sources are fetched whole through the HTTP client first, at most
// 64 MiB of them, and the fetch ends when the source is replaced or the player closed). A source
// that cannot be opened or played ends the player's playback (state None) and raises MediaFailed,
// once the player has been asked to play.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/winrt/Event.h"
#include "platform/winrt/storage/StorageFile.h"
#include "platform/winrt/Uri.h"

namespace winrt {
struct IInspectable;
}  // namespace winrt

namespace winrt::Windows::Foundation {
// A span of 100-nanosecond ticks.
using TimeSpan = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
}  // namespace winrt::Windows::Foundation

namespace winrt::Windows::Media::Playback {

namespace impl {
struct source_description;
class player_core;
struct player_owner;
}  // namespace impl

// What a player can play.
class IMediaPlaybackSource {
public:
    IMediaPlaybackSource() noexcept = default;
    explicit operator bool() const noexcept { return m_source != nullptr; }
    const std::shared_ptr<const impl::source_description>& get() const noexcept { return m_source; }

protected:
    explicit IMediaPlaybackSource(std::shared_ptr<const impl::source_description> source) noexcept
        : m_source(std::move(source)) {}

private:
    std::shared_ptr<const impl::source_description> m_source;
};

enum class MediaPlaybackState : int32_t {
    None = 0,
    Opening = 1,
    Buffering = 2,
    Playing = 3,
    Paused = 4,
};

class MediaPlaybackSession {
public:
    MediaPlaybackState PlaybackState() const;
    // The play position; setting it moves playback there (clamped to the media's length). A
    // negative position fails with E_INVALIDARG.
    Foundation::TimeSpan Position() const;
    void Position(Foundation::TimeSpan value) const;
    // The media's length; zero until the source has been opened.
    Foundation::TimeSpan NaturalDuration() const;

private:
    friend class MediaPlayer;
    explicit MediaPlaybackSession(std::shared_ptr<impl::player_core> core) noexcept
        : m_core(std::move(core)) {}
    std::shared_ptr<impl::player_core> m_core;
};

class MediaPlayerFailedEventArgs {
public:
    explicit MediaPlayerFailedEventArgs(int32_t code) noexcept : m_code(code) {}
    // The failure's HRESULT.
    int32_t ExtendedErrorCode() const noexcept { return m_code; }

private:
    int32_t m_code;
};

class MediaPlayer {
public:
    // A handler's result is the platform's failure code for it (0 for success); MediaEnded's
    // argument is always null.
    using MediaEndedHandler = std::function<int32_t(const MediaPlayer& sender, IInspectable* args)>;
    using MediaFailedHandler =
        std::function<int32_t(const MediaPlayer& sender, const MediaPlayerFailedEventArgs& args)>;

    MediaPlayer();

    // Replaces the source (the previous one is let go) and starts opening the new one.
    void Source(const IMediaPlaybackSource& source) const;
    // Play and Pause fail with RO_E_CLOSED once the player is closed.
    void Play() const;
    void Pause() const;
    // Ends playback and releases the session; later calls on the player fail with RO_E_CLOSED.
    // Closing twice does nothing.
    void Close() const;
    MediaPlaybackSession PlaybackSession() const;

    // Raised on a platform thread when playback reaches the end of the media. Adding a handler
    // to a closed player fails with RO_E_CLOSED; closing removes every handler.
    event_token MediaEnded(MediaEndedHandler handler) const;
    event_revoker MediaEnded(auto_revoke_t, MediaEndedHandler handler) const;
    void MediaEnded(event_token token) const noexcept;
    // Raised on a platform thread when the source cannot be opened, decoded or played; the
    // player then plays nothing more.
    event_token MediaFailed(MediaFailedHandler handler) const;
    event_revoker MediaFailed(auto_revoke_t, MediaFailedHandler handler) const;
    void MediaFailed(event_token token) const noexcept;

    // The same player.
    bool operator==(const MediaPlayer& other) const noexcept = default;

private:
    explicit MediaPlayer(std::shared_ptr<impl::player_owner> owner) noexcept
        : m_owner(std::move(owner)) {}
    friend class impl::player_core;
    std::shared_ptr<impl::player_owner> m_owner;
};

// Test seam: runs on the raising thread once a MediaEnded or MediaFailed event has taken its
// handlers, before it calls them (a handler removed meanwhile is still called, as on the
// platform); nullptr removes it.
using MediaPlayerRaiseHook = void (*)();
void SetMediaPlayerRaiseHookForTesting(MediaPlayerRaiseHook hook) noexcept;

}  // namespace winrt::Windows::Media::Playback

namespace winrt::Windows::Media::Core {

class MediaSource : public Playback::IMediaPlaybackSource {
public:
    static MediaSource CreateFromStorageFile(const Storage::StorageFile& file);
    // http and https only; any other scheme leaves the player unable to open the source.
    static MediaSource CreateFromUri(const Foundation::Uri& uri);

private:
    using IMediaPlaybackSource::IMediaPlaybackSource;
};

}  // namespace winrt::Windows::Media::Core
