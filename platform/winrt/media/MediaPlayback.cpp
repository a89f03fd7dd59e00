#include "platform/winrt/media/MediaPlayback.h"

#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <shlwapi.h>
// After the Media Foundation headers: audioclient.h pulls in ksmedia.h, whose types clash with
// those the Media Foundation headers bring when it comes first.
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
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
#include "platform/winrt/media/MediaCommon.h"

// Exported by mfplat but missing from the toolchain's headers.
extern "C" HRESULT WINAPI MFCreateMFByteStreamOnStream(IStream* stream, IMFByteStream** byteStream);

using HalvotraWindows::TraceCode;
using HalvotraWindows::TraceCurrentException;
using HalvotraWindows::UniqueKernelHandle;
using HalvotraWindows::UniquePropVariant;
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

    int64_t AddEndedHandler(MediaPlayer::MediaEndedHandler handler);
    void RemoveEndedHandler(int64_t token) noexcept;
    int64_t AddFailedHandler(MediaPlayer::MediaFailedHandler handler);
    void RemoveFailedHandler(int64_t token) noexcept;

    // Called by a playback's thread; nothing is raised for a playback that is no longer this
    // player's.
    void RaiseEnded(const playback* from);
    void RaiseFailed(const playback* from, HRESULT code);

private:
    std::shared_ptr<playback> Current() const;
    void ThrowIfClosed() const {
        if (m_closed) throw hresult_error(RO_E_CLOSED);
    }

    mutable std::mutex m_mutex;
    bool m_closed = false;
    std::shared_ptr<playback> m_playback;
    std::map<int64_t, MediaPlayer::MediaEndedHandler> m_endedHandlers;
    std::map<int64_t, MediaPlayer::MediaFailedHandler> m_failedHandlers;
    int64_t m_lastToken = 0;
};

namespace {

using WaveFormat = HalvotraWindows::UniqueCoTaskMem<WAVEFORMATEX>;

constexpr REFERENCE_TIME kBufferDuration = 2'000'000;  // 200 ms of sound queued ahead
constexpr DWORD kRunningWaitMs = 100;                  // at the latest, between two fills
constexpr DWORD kAudioStream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM);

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

// One opened source playing into the default render endpoint: the decoder, the audio client, and
// what has been handed to the client. Used by its playback's thread only.
class Renderer {
public:
    ~Renderer() {
        if (m_client) m_client->Stop();
        m_render.Reset();
        m_client.Reset();
        m_reader.Reset();
        if (m_source) m_source->Shutdown();
    }

    // `stopped` tells a fetch from a URL to give up.
    void Open(const source_description& description, const std::function<bool()>& stopped) {
        Media::impl::EnsureMediaFoundation();
        ComPtr<IMFByteStream> stream;
        std::wstring hint;
        if (description.uri) {
            stream = FetchUri(*description.uri, stopped);
            hint = description.uri->AbsoluteUri();
        } else {
            check_hresult(MFCreateFile(MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST,
                                       MF_FILEFLAGS_NONE, description.path.c_str(), &stream));
            hint = description.path;
        }
        ComPtr<IMFSourceResolver> resolver;
        check_hresult(MFCreateSourceResolver(&resolver));
        MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
        ComPtr<IUnknown> object;
        check_hresult(resolver->CreateObjectFromByteStream(
            stream.Get(), hint.c_str(),
            MF_RESOLUTION_MEDIASOURCE |
                MF_RESOLUTION_CONTENT_DOES_NOT_HAVE_TO_MATCH_EXTENSION_OR_MIME_TYPE,
            nullptr, &type, &object));
        check_hresult(object.As(&m_source));
        check_hresult(MFCreateSourceReaderFromMediaSource(m_source.Get(), nullptr, &m_reader));
        // The first audio stream only; a source without one cannot be played.
        check_hresult(
            m_reader->SetStreamSelection(static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS), FALSE));
        if (FAILED(m_reader->SetStreamSelection(kAudioStream, TRUE)))
            throw hresult_error(MF_E_INVALIDMEDIATYPE);
        ComPtr<IMFMediaType> wanted;
        check_hresult(MFCreateMediaType(&wanted));
        check_hresult(wanted->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio));
        check_hresult(wanted->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float));
        if (FAILED(m_reader->SetCurrentMediaType(kAudioStream, nullptr, wanted.Get()))) {
            check_hresult(wanted->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM));
            check_hresult(m_reader->SetCurrentMediaType(kAudioStream, nullptr, wanted.Get()));
        }
        ComPtr<IMFMediaType> current;
        check_hresult(m_reader->GetCurrentMediaType(kAudioStream, &current));
        WAVEFORMATEX* made = nullptr;
        UINT32 size = 0;
        check_hresult(MFCreateWaveFormatExFromMFMediaType(current.Get(), &made, &size));
        const WaveFormat format(made);
        if (format.Get()->nBlockAlign == 0 || format.Get()->nSamplesPerSec == 0)
            throw hresult_error(MF_E_INVALIDMEDIATYPE);
        m_frameBytes = format.Get()->nBlockAlign;
        m_rate = format.Get()->nSamplesPerSec;
        UniquePropVariant duration;
        if (SUCCEEDED(
                m_reader->GetPresentationAttribute(static_cast<DWORD>(MF_SOURCE_READER_MEDIASOURCE),
                                                   MF_PD_DURATION, duration.Put())) &&
            duration && duration.Get()->vt == VT_UI8) {
            m_duration = static_cast<int64_t>(duration.Get()->uhVal.QuadPart);
        }

        ComPtr<IMMDeviceEnumerator> enumerator;
        check_hresult(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                       IID_PPV_ARGS(&enumerator)));
        ComPtr<IMMDevice> device;
        check_hresult(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device));
        check_hresult(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, &m_client));
        // The endpoint's own rate and layout are converted from the source's by the audio engine.
        check_hresult(m_client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                           AUDCLNT_STREAMFLAGS_EVENTCALLBACK |
                                               AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                                               AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                                           kBufferDuration, 0, format.Get(), nullptr));
        m_audioEvent.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!m_audioEvent) throw_last_error();
        check_hresult(m_client->SetEventHandle(m_audioEvent.Get()));
        check_hresult(m_client->GetService(IID_PPV_ARGS(&m_render)));
        check_hresult(m_client->GetBufferSize(&m_bufferFrames));
    }

    HANDLE AudioEvent() const noexcept { return m_audioEvent.Get(); }
    int64_t Duration() const noexcept { return m_duration; }
    bool Running() const noexcept { return m_running; }
    bool Ended() const noexcept { return m_ended; }

    // Moves to a position (clamped to the media's length); playing stops until Start.
    void MoveTo(int64_t position) {
        if (m_duration > 0) position = std::min(position, m_duration);
        Stop();
        check_hresult(m_client->Reset());
        PROPVARIANT at;
        PropVariantInit(&at);
        at.vt = VT_I8;
        at.hVal.QuadPart = position;
        check_hresult(m_reader->SetCurrentPosition(GUID_NULL, at));
        m_base = position;
        m_trimTo = position;
        m_written = 0;
        m_pending.clear();
        m_pendingAt = 0;
        m_endOfStream = false;
        m_ended = false;
    }

    void Start() {
        if (m_running) return;
        if (m_ended) MoveTo(0);
        Fill();
        check_hresult(m_client->Start());
        m_running = true;
    }

    void Stop() {
        if (!m_running) return;
        check_hresult(m_client->Stop());
        m_running = false;
    }

    // Tops the client's buffer up; true once everything has been played.
    bool Feed() {
        if (!m_running) return false;
        Fill();
        if (!m_endOfStream || m_pendingAt < m_pending.size() || Padding() > 0) return false;
        Stop();
        m_ended = true;
        return true;
    }

    int64_t Position() {
        if (m_ended) return m_duration;
        const uint64_t played = m_written - std::min<uint64_t>(m_written, Padding());
        const int64_t position =
            m_base + static_cast<int64_t>(static_cast<double>(played) * 1e7 / m_rate);
        return m_duration > 0 ? std::min(position, m_duration) : position;
    }

private:
    UINT32 Padding() {
        UINT32 padding = 0;
        check_hresult(m_client->GetCurrentPadding(&padding));
        return padding;
    }

    void Fill() {
        UINT32 room = m_bufferFrames - std::min(m_bufferFrames, Padding());
        while (room > 0) {
            if (m_pendingAt == m_pending.size()) {
                m_pending.clear();
                m_pendingAt = 0;
                if (m_endOfStream) break;
                Decode();
                continue;
            }
            const auto frames = std::min<UINT32>(
                room, static_cast<UINT32>((m_pending.size() - m_pendingAt) / m_frameBytes));
            if (frames == 0) {  // a partial frame: nothing playable
                m_pendingAt = m_pending.size();
                continue;
            }
            BYTE* out = nullptr;
            check_hresult(m_render->GetBuffer(frames, &out));
            std::memcpy(out, m_pending.data() + m_pendingAt, size_t(frames) * m_frameBytes);
            check_hresult(m_render->ReleaseBuffer(frames, 0));
            m_pendingAt += size_t(frames) * m_frameBytes;
            m_written += frames;
            room -= frames;
        }
    }

    // Decodes the next sample into the pending bytes; after a move, what lies before the new
    // position is dropped (the decoder restarts at a packet boundary at or before it).
    void Decode() {
        DWORD flags = 0;
        LONGLONG time = 0;
        ComPtr<IMFSample> sample;
        check_hresult(m_reader->ReadSample(kAudioStream, 0, nullptr, &flags, &time, &sample));
        if (flags & (MF_SOURCE_READERF_ENDOFSTREAM | MF_SOURCE_READERF_ERROR)) {
            if (flags & MF_SOURCE_READERF_ERROR) throw hresult_error(E_FAIL);
            m_endOfStream = true;
            return;
        }
        if (!sample) return;
        ComPtr<IMFMediaBuffer> buffer;
        check_hresult(sample->ConvertToContiguousBuffer(&buffer));
        BYTE* data = nullptr;
        DWORD length = 0;
        check_hresult(buffer->Lock(&data, nullptr, &length));
        size_t skip = 0;
        if (m_trimTo && time < *m_trimTo) {
            const auto frames = static_cast<size_t>(double(*m_trimTo - time) * m_rate / 1e7);
            skip = std::min<size_t>(frames * m_frameBytes, length);
        }
        if (skip < length) m_trimTo.reset();
        m_pending.append(reinterpret_cast<const char*>(data) + skip, length - skip);
        buffer->Unlock();
    }

    ComPtr<IMFMediaSource> m_source;
    ComPtr<IMFSourceReader> m_reader;
    ComPtr<IAudioClient> m_client;
    ComPtr<IAudioRenderClient> m_render;
    UniqueKernelHandle m_audioEvent;
    UINT32 m_bufferFrames = 0;
    UINT32 m_frameBytes = 0;
    UINT32 m_rate = 0;
    int64_t m_duration = 0;
    int64_t m_base = 0;      // the position of the first frame written since the last move
    uint64_t m_written = 0;  // frames handed to the client since then
    std::optional<int64_t> m_trimTo;
    std::string m_pending;  // decoded bytes not yet handed over, from m_pendingAt
    size_t m_pendingAt = 0;
    bool m_endOfStream = false;
    bool m_running = false;
    bool m_ended = false;
};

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
    HRESULT PlayUntilStopped(Renderer& renderer) noexcept;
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
            Renderer renderer;
            try {
                renderer.Open(*m_source, [this] {
                    std::lock_guard lock(m_mutex);
                    return m_stop;
                });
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

HRESULT playback::PlayUntilStopped(Renderer& renderer) noexcept {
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
        m_endedHandlers.clear();
        m_failedHandlers.clear();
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

int64_t player_core::AddEndedHandler(MediaPlayer::MediaEndedHandler handler) {
    std::lock_guard lock(m_mutex);
    ThrowIfClosed();
    const int64_t token = ++m_lastToken;
    m_endedHandlers.emplace(token, std::move(handler));
    return token;
}

void player_core::RemoveEndedHandler(int64_t token) noexcept {
    std::lock_guard lock(m_mutex);
    m_endedHandlers.erase(token);
}

int64_t player_core::AddFailedHandler(MediaPlayer::MediaFailedHandler handler) {
    std::lock_guard lock(m_mutex);
    ThrowIfClosed();
    const int64_t token = ++m_lastToken;
    m_failedHandlers.emplace(token, std::move(handler));
    return token;
}

void player_core::RemoveFailedHandler(int64_t token) noexcept {
    std::lock_guard lock(m_mutex);
    m_failedHandlers.erase(token);
}

namespace {

std::atomic<MediaPlayerRaiseHook> raiseHook{nullptr};

template <class Handler, class Call>
void RaiseEach(const MediaPlayer& sender, const std::vector<Handler>& handlers, const char* what,
               Call call) {
    if (const MediaPlayerRaiseHook hook = raiseHook.load()) hook();
    for (const auto& handler : handlers) {
        try {
            const int32_t result = call(handler, sender);
            if (result != 0) TraceCode(what, static_cast<unsigned long>(result));
        } catch (...) {
            TraceCurrentException(what);
        }
    }
}

}  // namespace

void player_core::RaiseEnded(const playback* from) {
    std::vector<MediaPlayer::MediaEndedHandler> handlers;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_playback.get() != from) return;
        for (const auto& [token, handler] : m_endedHandlers) handlers.push_back(handler);
    }
    const auto held = owner.lock();
    if (!held || handlers.empty()) return;
    RaiseEach(
        MediaPlayer(held), handlers, "MediaPlayer: MediaEnded handler",
        [](const auto& handler, const MediaPlayer& sender) { return handler(sender, nullptr); });
}

void player_core::RaiseFailed(const playback* from, HRESULT code) {
    std::vector<MediaPlayer::MediaFailedHandler> handlers;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_playback.get() != from) return;
        for (const auto& [token, handler] : m_failedHandlers) handlers.push_back(handler);
    }
    const auto held = owner.lock();
    if (!held || handlers.empty()) return;
    const MediaPlayerFailedEventArgs args(code);
    RaiseEach(
        MediaPlayer(held), handlers, "MediaPlayer: MediaFailed handler",
        [&args](const auto& handler, const MediaPlayer& sender) { return handler(sender, args); });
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
    return event_token{m_owner->core->AddEndedHandler(std::move(handler))};
}

void MediaPlayer::MediaEnded(event_token token) const noexcept {
    m_owner->core->RemoveEndedHandler(token.value);
}

event_token MediaPlayer::MediaFailed(MediaFailedHandler handler) const {
    return event_token{m_owner->core->AddFailedHandler(std::move(handler))};
}

void MediaPlayer::MediaFailed(event_token token) const noexcept {
    m_owner->core->RemoveFailedHandler(token.value);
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
