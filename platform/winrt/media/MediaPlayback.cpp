#include "platform/winrt/media/MediaPlayback.h"

#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/ComObject.h"
#include "common/Handles.h"
#include "common/Trace.h"
#include "platform/winrt/Error.h"
#include "platform/winrt/ExitStops.h"
#include "platform/winrt/http/Http.h"
#include "platform/winrt/media/AudioRenderer.h"
#include "platform/winrt/media/MediaCommon.h"

// Exported by mfplat but missing from the toolchain's headers.
extern "C" HRESULT WINAPI MFCreateMFByteStreamOnStream(IStream* stream, IMFByteStream** byteStream);

using HalvotraWindows::TraceCode;
using HalvotraWindows::TraceCurrentException;
using HalvotraWindows::UniqueKernelHandle;
using Microsoft::WRL::ComPtr;

namespace winrt::Windows::Media::Playback {

namespace impl {

struct source_description {
    std::wstring path;                   // a local file ...
    std::optional<Foundation::Uri> uri;  // ... or an http(s) URL
};

class playback;

class player_core : public std::enable_shared_from_this<player_core> {
public:
    std::weak_ptr<player_owner> owner;

    void SetSource(std::shared_ptr<const source_description> source);
    void Play();
    void Pause();
    void Close() noexcept;
    MediaPlaybackState State() const;
    int64_t Position() const;
    void Seek(int64_t position);
    int64_t Duration() const;

    // The player's events. Handlers are added through Add, which fails once the player is
    // closed; closing removes them all.
    event<MediaPlayer::MediaEndedHandler> ended;
    event<MediaPlayer::MediaFailedHandler> failed;
    template <class Handler, class... Arguments>
    auto Add(event<Handler>& to, Arguments&&... arguments) {
        std::lock_guard lock(m_mutex);
        ThrowIfClosed();
        return to.add(std::forward<Arguments>(arguments)...);
    }

    // Called by a playback's thread; nothing is raised for a playback that is no longer this
    // player's.
    void RaiseEnded(const playback* from);
    void RaiseFailed(const playback* from, HRESULT code);

private:
    template <class Handler, class... Arguments>
    void Raise(const playback* from, const event<Handler>& which, const char* what,
               const Arguments&... arguments);
    std::shared_ptr<playback> Current() const;
    void ThrowIfClosed() const {
        if (m_closed) throw hresult_error(RO_E_CLOSED);
    }

    mutable std::mutex m_mutex;
    bool m_closed = false;
    std::shared_ptr<playback> m_playback;
};

namespace {

constexpr DWORD kRunningWaitMs = 100;  // at the latest, between two fills

// The most a clip from a URL may hold while it plays, since it is fetched whole before it plays.
// A voice message of the program's own (AAC at 128 kbit/s) takes 0.96 MB a minute, so this holds
// more than an hour of one, about three times the longest voice message people send; a body
// past it (a stream that never ends, a file that is no voice message) is not a clip to play.
constexpr uint64_t kMaxFetchedBytes = 64u << 20;
constexpr uint32_t kFetchChunk = 64u << 10;

[[noreturn]] void ThrowClipTooLarge() {
    throw hresult_error(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
}

// The clip at the URL, read as it arrives until it ends, the playback is told to stop (E_ABORT)
// or it passes kMaxFetchedBytes (ERROR_FILE_TOO_LARGE); the request is closed on the way out.
ComPtr<IMFByteStream> FetchUri(const Foundation::Uri& uri, const std::function<bool()>& stopped) {
    Web::Http::HttpClient client;
    const auto response =
        client
            .SendRequestAsync(Web::Http::HttpRequestMessage(Web::Http::HttpMethod::Get(), uri),
                              Web::Http::HttpCompletionOption::ResponseHeadersRead)
            .get();
    const auto status = static_cast<int32_t>(response.StatusCode());
    if (status < 200 || status > 299) throw hresult_error(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    const Storage::Streams::IInputStream body = response.Content().ReadAsInputStreamAsync().get();
    const std::optional<uint64_t> announced = body.TryComputeLength();
    if (announced && *announced > kMaxFetchedBytes) ThrowClipTooLarge();
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(announced.value_or(0)));
    for (;;) {
        if (stopped()) throw hresult_error(E_ABORT);
        const size_t at = bytes.size();
        bytes.resize(at + kFetchChunk);
        const uint32_t read = body.ReadBlocking(bytes.data() + at, kFetchChunk);
        bytes.resize(at + read);
        if (read == 0) break;
        if (bytes.size() > kMaxFetchedBytes) ThrowClipTooLarge();
    }
    const ComPtr<IStream> memory = HalvotraWindows::AdoptComReference(
        SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size())));
    if (!memory) throw hresult_error(E_OUTOFMEMORY);
    ComPtr<IMFByteStream> stream;
    check_hresult(MFCreateMFByteStreamOnStream(memory.Get(), &stream));
    if (auto type = response.Content().Headers().TryLookup(L"Content-Type")) {
        ComPtr<IMFAttributes> attributes;
        if (SUCCEEDED(stream.As(&attributes)))
            attributes->SetString(MF_BYTESTREAM_CONTENT_TYPE, type->c_str());
    }
    return stream;
}

// The source's bytes for the renderer, with the hint that helps the resolver: a file opened where
// it lies, or a URL fetched whole (FetchUri).
ComPtr<IMFByteStream> OpenSource(const source_description& description,
                                 const std::function<bool()>& stopped, std::wstring& hint) {
    Media::impl::EnsureMediaFoundation();
    if (description.uri) {
        hint = description.uri->AbsoluteUri();
        return FetchUri(*description.uri, stopped);
    }
    hint = description.path;
    ComPtr<IMFByteStream> stream;
    check_hresult(MFCreateFile(MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST, MF_FILEFLAGS_NONE,
                               description.path.c_str(), &stream));
    return stream;
}

}  // namespace

// The playing of one source, on a thread of its own that opens the source, feeds the endpoint
// and lets everything go when told to stop. The player sends it requests and reads back its state.
class playback {
public:
    playback(std::weak_ptr<player_core> core, std::shared_ptr<const source_description> source)
        : m_core(std::move(core)), m_source(std::move(source)) {
        m_wake.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!m_wake) throw_last_error();
    }

    // Starts the thread, which holds the playback until it ends.
    static void Launch(const std::shared_ptr<playback>& self);

    void Play() {
        std::lock_guard lock(m_mutex);
        m_wantPlay = true;
        m_playAsked = true;
        ++m_playRequests;
        if (m_state == MediaPlaybackState::Paused) m_state = MediaPlaybackState::Opening;
        SetEvent(m_wake.Get());
    }

    void Pause() {
        std::lock_guard lock(m_mutex);
        m_wantPlay = false;
        if (m_state == MediaPlaybackState::Playing) m_state = MediaPlaybackState::Paused;
        SetEvent(m_wake.Get());
    }

    void Seek(int64_t position) {
        std::lock_guard lock(m_mutex);
        if (m_duration > 0) position = std::min(position, m_duration);
        m_seek = position;
        SetEvent(m_wake.Get());
    }

    void Stop() noexcept {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        SetEvent(m_wake.Get());
    }

    MediaPlaybackState State() const {
        std::lock_guard lock(m_mutex);
        return m_state;
    }

    int64_t Position() const {
        std::lock_guard lock(m_mutex);
        return m_seek ? *m_seek : m_position;
    }

    int64_t Duration() const {
        std::lock_guard lock(m_mutex);
        return m_duration;
    }

private:
    void Run() noexcept;
    HRESULT PlayUntilStopped(audio_renderer& renderer) noexcept;
    void ReportFailure(HRESULT code) noexcept;

    const std::weak_ptr<player_core> m_core;
    const std::shared_ptr<const source_description> m_source;
    UniqueKernelHandle m_wake;  // set on every request

    mutable std::mutex m_mutex;
    // Requests.
    bool m_wantPlay = false;
    bool m_playAsked = false;  // Play was called at least once
    uint64_t m_playRequests = 0;
    std::optional<int64_t> m_seek;
    bool m_stop = false;
    // State.
    MediaPlaybackState m_state = MediaPlaybackState::Opening;
    int64_t m_duration = 0;
    int64_t m_position = 0;
};

void playback::Launch(const std::shared_ptr<playback>& self) {
    // What the thread holds, handed over only once the thread runs: its reference to the playback,
    // and the registration that has the exit stop the playback and wait for the thread, since a
    // process that exits while the thread is inside the audio client or the decoder can die in
    // their teardown.
    struct Held {
        std::shared_ptr<playback> self;
        winrt::impl::ExitStop exitStop;
    };
    auto held = std::make_unique<Held>(
        Held{self, winrt::impl::StopAtExit([weak = std::weak_ptr<playback>(self)] {
                 if (const auto alive = weak.lock()) alive->Stop();
             })});
    const auto run = [](void* context) -> DWORD {
        const std::unique_ptr<Held> owned(static_cast<Held*>(context));
        owned->self->Run();
        return 0;
    };
    const UniqueKernelHandle thread(CreateThread(nullptr, 0, run, held.get(), 0, nullptr));
    if (!thread) throw_last_error();
    held.release();
}

void playback::Run() noexcept {
    {
        Media::impl::MtaScope apartment;
        HRESULT failure = S_OK;
        {
            audio_renderer renderer;
            try {
                std::wstring hint;
                const ComPtr<IMFByteStream> stream = OpenSource(
                    *m_source,
                    [this] {
                        std::lock_guard lock(m_mutex);
                        return m_stop;
                    },
                    hint);
                renderer.Open(stream.Get(), hint);
                std::lock_guard lock(m_mutex);
                m_duration = renderer.Duration();
                if (m_seek && m_duration > 0) m_seek = std::min(*m_seek, m_duration);
                if (!m_wantPlay) m_state = MediaPlaybackState::Paused;
            } catch (...) {
                failure = to_hresult_error().code();
                TraceCode("MediaPlayer: opening the source", static_cast<unsigned long>(failure));
            }
            if (SUCCEEDED(failure)) failure = PlayUntilStopped(renderer);
            if (FAILED(failure)) {
                std::lock_guard lock(m_mutex);
                m_state = MediaPlaybackState::None;
                m_seek.reset();
            }
        }
        if (FAILED(failure)) ReportFailure(failure);
    }
}

HRESULT playback::PlayUntilStopped(audio_renderer& renderer) noexcept {
    for (;;) {
        bool wantPlay = false;
        uint64_t playRequests = 0;
        std::optional<int64_t> seek;
        {
            std::lock_guard lock(m_mutex);
            if (m_stop) return S_OK;
            wantPlay = m_wantPlay;
            playRequests = m_playRequests;
            seek = m_seek;
        }
        bool ended = false;
        try {
            if (seek) renderer.MoveTo(*seek);
            if (wantPlay) {
                renderer.Start();
            } else {
                renderer.Stop();
            }
            ended = renderer.Feed();
            const int64_t position = renderer.Position();
            std::lock_guard lock(m_mutex);
            if (seek && m_seek == seek) m_seek.reset();
            m_position = position;
            if (ended && m_playRequests == playRequests) m_wantPlay = false;
            m_state = renderer.Running() ? MediaPlaybackState::Playing
                      : m_wantPlay       ? MediaPlaybackState::Opening
                                         : MediaPlaybackState::Paused;
        } catch (...) {
            const HRESULT code = to_hresult_error().code();
            TraceCode("MediaPlayer: playing", static_cast<unsigned long>(code));
            return code;
        }
        if (ended) {
            if (const auto core = m_core.lock()) core->RaiseEnded(this);
        }
        const HANDLE events[] = {m_wake.Get(), renderer.AudioEvent()};
        WaitForMultipleObjects(2, events, FALSE, renderer.Running() ? kRunningWaitMs : INFINITE);
    }
}

// A failure is told once the player has been asked to play: a handler added after the source was
// set, as callers do, never misses it.
void playback::ReportFailure(HRESULT code) noexcept {
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop) return;
            if (m_playAsked) break;
        }
        WaitForSingleObject(m_wake.Get(), INFINITE);
    }
    if (const auto core = m_core.lock()) core->RaiseFailed(this, code);
}

void player_core::SetSource(std::shared_ptr<const source_description> source) {
    std::shared_ptr<playback> made;
    if (source) {
        made = std::make_shared<playback>(weak_from_this(), std::move(source));
    }
    std::shared_ptr<playback> previous;
    {
        std::lock_guard lock(m_mutex);
        ThrowIfClosed();
        previous = std::exchange(m_playback, made);
    }
    if (previous) previous->Stop();
    if (made) {
        try {
            playback::Launch(made);
        } catch (...) {
            std::lock_guard lock(m_mutex);
            if (m_playback == made) m_playback.reset();
            throw;
        }
    }
}

std::shared_ptr<playback> player_core::Current() const {
    std::lock_guard lock(m_mutex);
    ThrowIfClosed();
    return m_playback;
}

void player_core::Play() {
    if (const auto current = Current()) current->Play();
}

void player_core::Pause() {
    if (const auto current = Current()) current->Pause();
}

void player_core::Close() noexcept {
    std::shared_ptr<playback> current;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return;
        m_closed = true;
        ended.clear();
        failed.clear();
        current = std::exchange(m_playback, nullptr);
    }
    if (current) current->Stop();
}

MediaPlaybackState player_core::State() const {
    std::lock_guard lock(m_mutex);
    return m_playback ? m_playback->State() : MediaPlaybackState::None;
}

int64_t player_core::Position() const {
    std::lock_guard lock(m_mutex);
    return m_playback ? m_playback->Position() : 0;
}

void player_core::Seek(int64_t position) {
    if (position < 0) throw hresult_error(E_INVALIDARG);
    if (const auto current = Current()) current->Seek(position);
}

int64_t player_core::Duration() const {
    std::lock_guard lock(m_mutex);
    return m_playback ? m_playback->Duration() : 0;
}

namespace {

std::atomic<MediaPlayerRaiseHook> raiseHook{nullptr};

}  // namespace

// Calls a copy of the event's handlers with the player and the arguments, unless the player was
// closed or the playback is no longer its own; a handler's failure code or exception is traced.
template <class Handler, class... Arguments>
void player_core::Raise(const playback* from, const event<Handler>& which, const char* what,
                        const Arguments&... arguments) {
    std::vector<Handler> handlers;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_playback.get() != from) return;
        handlers = which.handlers();
    }
    const auto held = owner.lock();
    if (!held || handlers.empty()) return;
    const MediaPlayer sender(held);
    if (const MediaPlayerRaiseHook hook = raiseHook.load()) hook();
    for (const auto& handler : handlers) {
        try {
            const int32_t result = handler(sender, arguments...);
            if (result != 0) TraceCode(what, static_cast<unsigned long>(result));
        } catch (...) {
            TraceCurrentException(what);
        }
    }
}

void player_core::RaiseEnded(const playback* from) {
    Raise(from, ended, "MediaPlayer: MediaEnded handler", nullptr);
}

void player_core::RaiseFailed(const playback* from, HRESULT code) {
    Raise(from, failed, "MediaPlayer: MediaFailed handler", MediaPlayerFailedEventArgs(code));
}

struct player_owner {
    std::shared_ptr<player_core> core = std::make_shared<player_core>();
    ~player_owner() { core->Close(); }
};

}  // namespace impl

MediaPlaybackState MediaPlaybackSession::PlaybackState() const {
    return m_core->State();
}

Foundation::TimeSpan MediaPlaybackSession::Position() const {
    return Foundation::TimeSpan(m_core->Position());
}

void MediaPlaybackSession::Position(Foundation::TimeSpan value) const {
    m_core->Seek(value.count());
}

Foundation::TimeSpan MediaPlaybackSession::NaturalDuration() const {
    return Foundation::TimeSpan(m_core->Duration());
}

MediaPlayer::MediaPlayer() : m_owner(std::make_shared<impl::player_owner>()) {
    m_owner->core->owner = m_owner;
}

void MediaPlayer::Source(const IMediaPlaybackSource& source) const {
    m_owner->core->SetSource(source.get());
}

void MediaPlayer::Play() const {
    m_owner->core->Play();
}

void MediaPlayer::Pause() const {
    m_owner->core->Pause();
}

void SetMediaPlayerRaiseHookForTesting(MediaPlayerRaiseHook hook) noexcept {
    impl::raiseHook.store(hook);
}

void MediaPlayer::Close() const {
    m_owner->core->Close();
}

MediaPlaybackSession MediaPlayer::PlaybackSession() const {
    return MediaPlaybackSession(m_owner->core);
}

event_token MediaPlayer::MediaEnded(MediaEndedHandler handler) const {
    return m_owner->core->Add(m_owner->core->ended, std::move(handler));
}

event_revoker MediaPlayer::MediaEnded(auto_revoke_t, MediaEndedHandler handler) const {
    return m_owner->core->Add(m_owner->core->ended, auto_revoke, std::move(handler));
}

void MediaPlayer::MediaEnded(event_token token) const noexcept {
    m_owner->core->ended.remove(token);
}

event_token MediaPlayer::MediaFailed(MediaFailedHandler handler) const {
    return m_owner->core->Add(m_owner->core->failed, std::move(handler));
}

event_revoker MediaPlayer::MediaFailed(auto_revoke_t, MediaFailedHandler handler) const {
    return m_owner->core->Add(m_owner->core->failed, auto_revoke, std::move(handler));
}

void MediaPlayer::MediaFailed(event_token token) const noexcept {
    m_owner->core->failed.remove(token);
}

}  // namespace winrt::Windows::Media::Playback

namespace winrt::Windows::Media::Core {

MediaSource MediaSource::CreateFromStorageFile(const Storage::StorageFile& file) {
    auto source = std::make_shared<Playback::impl::source_description>();
    source->path = file.Path();
    return MediaSource(std::move(source));
}

MediaSource MediaSource::CreateFromUri(const Foundation::Uri& uri) {
    auto source = std::make_shared<Playback::impl::source_description>();
    source->uri.emplace(uri);
    return MediaSource(std::move(source));
}

}  // namespace winrt::Windows::Media::Core
