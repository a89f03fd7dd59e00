#include "platform/winrt/MediaPlayback.h"

#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/Trace.h"
#include "platform/winrt/Error.h"
#include "platform/winrt/Http.h"
#include "platform/winrt/MediaCommon.h"

// Exported by mfplat but missing from the toolchain's headers.
extern "C" HRESULT WINAPI MFCreateMFByteStreamOnStream(IStream* stream, IMFByteStream** byteStream);

#ifndef RO_E_CLOSED
#define RO_E_CLOSED ((HRESULT)0x80000013L)
#endif

using HalvotraWindows::TraceCode;
using HalvotraWindows::TraceCurrentException;
using Microsoft::WRL::ComPtr;

namespace winrt::Windows::Media::Playback {

namespace impl {

struct source_description {
    std::wstring path;                   // a local file ...
    std::optional<Foundation::Uri> uri;  // ... or an http(s) URL
};

namespace {

// One opened source with the session that plays it.
struct OpenSession {
    ComPtr<IMFMediaSession> session;
    ComPtr<IMFMediaSource> source;
    ComPtr<IMFPresentationClock> clock;
    int64_t duration = 0;
};

// Sessions that have not been shut down yet. A process that exits while a session lives dies in
// Media Foundation's teardown, so at exit every live session is closed and waited for.
class LiveSessions {
public:
    static LiveSessions& Get() {
        static LiveSessions* const instance = [] {
            auto* made = new LiveSessions();  // never destroyed: used by the exit handler
            std::atexit([] { Get().CloseAllAndWait(); });
            return made;
        }();
        return *instance;
    }

    void Add(const std::shared_ptr<OpenSession>& session) {
        std::lock_guard lock(m_mutex);
        m_sessions.push_back(session);
    }

    void Remove(const OpenSession* session) {
        {
            std::lock_guard lock(m_mutex);
            std::erase_if(m_sessions, [session](const std::weak_ptr<OpenSession>& held) {
                auto alive = held.lock();
                return !alive || alive.get() == session;
            });
        }
        m_changed.notify_all();
    }

private:
    void CloseAllAndWait() {
        std::vector<std::shared_ptr<OpenSession>> open;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& held : m_sessions) {
                if (auto alive = held.lock()) open.push_back(std::move(alive));
            }
        }
        for (const auto& session : open) session->session->Close();
        open.clear();
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(5), [this] {
            return std::none_of(
                m_sessions.begin(), m_sessions.end(),
                [](const std::weak_ptr<OpenSession>& held) { return !held.expired(); });
        });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::weak_ptr<OpenSession>> m_sessions;
};

void ShutDown(OpenSession& open) noexcept {
    if (open.source) open.source->Shutdown();
    if (open.session) open.session->Shutdown();
    LiveSessions::Get().Remove(&open);
}

// Asks the session to close; the rest of the shutdown follows its MESessionClosed event.
void Retire(const std::shared_ptr<OpenSession>& open) noexcept {
    if (!open) return;
    const HRESULT hr = open->session->Close();
    if (FAILED(hr)) {
        TraceCode("MediaPlayer: closing the session", static_cast<unsigned long>(hr));
        ShutDown(*open);
    }
}

ComPtr<IMFByteStream> FetchUri(const Foundation::Uri& uri) {
    Web::Http::HttpClient client;
    auto response =
        client.SendRequestAsync(Web::Http::HttpRequestMessage(Web::Http::HttpMethod::Get(), uri))
            .get();
    const auto status = static_cast<int32_t>(response.StatusCode());
    if (status < 200 || status > 299) throw hresult_error(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    const auto body = response.Content().ReadAsBufferAsync().get();
    ComPtr<IStream> memory;
    memory.Attach(SHCreateMemStream(body.data(), body.Length()));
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

// A topology that plays every audio stream of the source on the default render endpoint; other
// streams are left out.
ComPtr<IMFTopology> AudioTopology(IMFMediaSource* source, IMFPresentationDescriptor* descriptor) {
    ComPtr<IMFTopology> topology;
    check_hresult(MFCreateTopology(&topology));
    DWORD count = 0;
    check_hresult(descriptor->GetStreamDescriptorCount(&count));
    bool anyAudio = false;
    for (DWORD i = 0; i < count; ++i) {
        BOOL selected = FALSE;
        ComPtr<IMFStreamDescriptor> stream;
        check_hresult(descriptor->GetStreamDescriptorByIndex(i, &selected, &stream));
        ComPtr<IMFMediaTypeHandler> handler;
        check_hresult(stream->GetMediaTypeHandler(&handler));
        GUID major{};
        check_hresult(handler->GetMajorType(&major));
        if (major != MFMediaType_Audio) {
            descriptor->DeselectStream(i);
            continue;
        }
        if (!selected) continue;
        ComPtr<IMFTopologyNode> sourceNode;
        check_hresult(MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, &sourceNode));
        check_hresult(sourceNode->SetUnknown(MF_TOPONODE_SOURCE, source));
        check_hresult(sourceNode->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, descriptor));
        check_hresult(sourceNode->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, stream.Get()));
        check_hresult(topology->AddNode(sourceNode.Get()));
        ComPtr<IMFActivate> renderer;
        check_hresult(MFCreateAudioRendererActivate(&renderer));
        ComPtr<IMFTopologyNode> outputNode;
        check_hresult(MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, &outputNode));
        check_hresult(outputNode->SetObject(renderer.Get()));
        check_hresult(topology->AddNode(outputNode.Get()));
        check_hresult(sourceNode->ConnectOutput(0, outputNode.Get(), 0));
        anyAudio = true;
    }
    if (!anyAudio) throw hresult_error(MF_E_INVALIDMEDIATYPE);
    return topology;
}

}  // namespace

class player_core : public std::enable_shared_from_this<player_core> {
public:
    std::weak_ptr<player_owner> owner;

    void SetSource(std::shared_ptr<const source_description> source) {
        std::shared_ptr<OpenSession> previous;
        uint64_t generation = 0;
        {
            std::lock_guard lock(m_mutex);
            ThrowIfClosed();
            previous = std::exchange(m_open, nullptr);
            generation = ++m_generation;
            m_state = source ? MediaPlaybackState::Opening : MediaPlaybackState::None;
            m_wantPlay = false;
            m_mode = Mode::Stopped;
            m_startAt.reset();
            m_ended = false;
        }
        Retire(previous);
        if (source) StartOpening(std::move(source), generation);
    }

    void Play() {
        std::lock_guard lock(m_mutex);
        ThrowIfClosed();
        m_wantPlay = true;
        if (m_open && m_mode != Mode::Running) StartLocked();
    }

    void Pause() {
        std::lock_guard lock(m_mutex);
        ThrowIfClosed();
        m_wantPlay = false;
        if (m_open && m_mode == Mode::Running) {
            check_hresult(m_open->session->Pause());
            m_mode = Mode::Paused;
        }
    }

    void Close() noexcept {
        std::shared_ptr<OpenSession> open;
        {
            std::lock_guard lock(m_mutex);
            if (m_closed) return;
            m_closed = true;
            ++m_generation;
            m_state = MediaPlaybackState::None;
            m_handlers.clear();
            open = std::exchange(m_open, nullptr);
        }
        Retire(open);
    }

    MediaPlaybackState State() const {
        std::lock_guard lock(m_mutex);
        return m_state;
    }

    int64_t Position() const {
        std::lock_guard lock(m_mutex);
        if (m_startAt) return *m_startAt;
        if (!m_open) return 0;
        if (m_ended) return m_open->duration;
        MFTIME time = 0;
        // The presentation clock runs on past the end until the session reports it; the
        // position never does.
        if (m_open->clock && SUCCEEDED(m_open->clock->GetTime(&time)))
            return m_open->duration > 0 ? std::min<int64_t>(time, m_open->duration) : time;
        return 0;
    }

    void Seek(int64_t position) {
        if (position < 0) throw hresult_error(E_INVALIDARG);
        std::lock_guard lock(m_mutex);
        ThrowIfClosed();
        if (m_open && m_open->duration > 0) position = std::min(position, m_open->duration);
        m_startAt = position;
        m_ended = false;
        // A running session moves by stopping and starting again at the new place: a start with
        // a position while it runs or is paused is not dependable everywhere. A paused one
        // moves when it is played again.
        if (m_open && m_mode == Mode::Running) {
            check_hresult(m_open->session->Stop());
            m_mode = Mode::Stopped;
            StartLocked();
        }
    }

    int64_t Duration() const {
        std::lock_guard lock(m_mutex);
        return m_open ? m_open->duration : 0;
    }

    int64_t AddEndedHandler(MediaPlayer::MediaEndedHandler handler) {
        std::lock_guard lock(m_mutex);
        ThrowIfClosed();
        const int64_t token = ++m_lastToken;
        m_handlers.emplace(token, std::move(handler));
        return token;
    }

    void RemoveEndedHandler(int64_t token) noexcept {
        std::lock_guard lock(m_mutex);
        m_handlers.erase(token);
    }

    // Runs on a Media Foundation thread for each event of an open session.
    void OnSessionEvent(const std::shared_ptr<OpenSession>& open, MediaEventType type,
                        HRESULT status) noexcept {
        if (type == MESessionClosed) {
            ShutDown(*open);
            return;
        }
        std::vector<MediaPlayer::MediaEndedHandler> toRaise;
        {
            std::lock_guard lock(m_mutex);
            if (open != m_open) return;
            if (FAILED(status)) {
                TraceCode("MediaPlayer: session event failed", static_cast<unsigned long>(status));
                m_state = MediaPlaybackState::None;
                m_mode = Mode::Stopped;
                return;
            }
            switch (type) {
                case MESessionStarted:
                    if (m_mode == Mode::Running) {
                        m_state = MediaPlaybackState::Playing;
                        m_startAt.reset();
                    }
                    break;
                case MESessionPaused:
                    if (m_mode == Mode::Paused) m_state = MediaPlaybackState::Paused;
                    break;
                case MESessionEnded:
                    m_ended = true;
                    m_wantPlay = false;
                    m_mode = Mode::Stopped;
                    m_startAt.reset();
                    m_state = MediaPlaybackState::Paused;
                    for (const auto& [token, handler] : m_handlers) toRaise.push_back(handler);
                    break;
                default:
                    break;
            }
        }
        if (toRaise.empty()) return;
        auto held = owner.lock();
        if (!held) return;
        const MediaPlayer sender(held);
        for (const auto& handler : toRaise) {
            try {
                const int32_t result = handler(sender, nullptr);
                if (result != 0)
                    TraceCode("MediaPlayer: MediaEnded handler",
                              static_cast<unsigned long>(result));
            } catch (...) {
                TraceCurrentException("MediaPlayer: MediaEnded handler");
            }
        }
    }

private:
    enum class Mode { Stopped, Running, Paused };

    void ThrowIfClosed() const {
        if (m_closed) throw hresult_error(RO_E_CLOSED);
    }

    // Starts the open session from the pending position, or from where it stands.
    void StartLocked() {
        PROPVARIANT start;
        PropVariantInit(&start);
        std::optional<int64_t> at = m_startAt;
        if (m_ended) at = 0;
        if (at) {
            // Resuming a paused session at another place needs a stop first.
            if (m_mode == Mode::Paused) check_hresult(m_open->session->Stop());
            start.vt = VT_I8;
            start.hVal.QuadPart = *at;
            m_startAt = at;
        }
        m_ended = false;
        check_hresult(m_open->session->Start(&GUID_NULL, &start));
        m_mode = Mode::Running;
    }

    void StartOpening(std::shared_ptr<const source_description> source, uint64_t generation) {
        struct Work {
            std::shared_ptr<player_core> core;
            std::shared_ptr<const source_description> source;
            uint64_t generation;
        };
        auto* work = new Work{shared_from_this(), std::move(source), generation};
        auto run = [](PTP_CALLBACK_INSTANCE, void* context) {
            std::unique_ptr<Work> owned(static_cast<Work*>(context));
            owned->core->Open(*owned->source, owned->generation);
        };
        if (!TrySubmitThreadpoolCallback(run, work, nullptr)) {
            delete work;
            throw_last_error();
        }
    }

    void Open(const source_description& source, uint64_t generation) noexcept {
        Media::impl::MtaScope apartment;
        std::shared_ptr<OpenSession> open;
        try {
            open = OpenMedia(source);
        } catch (...) {
            TraceCurrentException("MediaPlayer: opening the source");
            std::lock_guard lock(m_mutex);
            if (generation == m_generation) m_state = MediaPlaybackState::None;
            return;
        }
        bool current = false;
        try {
            std::lock_guard lock(m_mutex);
            current = generation == m_generation && !m_closed;
            if (current) {
                m_open = open;
                m_state = m_wantPlay ? MediaPlaybackState::Opening : MediaPlaybackState::Paused;
                if (m_wantPlay) StartLocked();
            }
        } catch (...) {
            TraceCurrentException("MediaPlayer: starting playback");
        }
        if (!current) Retire(open);
    }

    std::shared_ptr<OpenSession> OpenMedia(const source_description& source) {
        Media::impl::EnsureMediaFoundation();
        ComPtr<IMFByteStream> stream;
        std::wstring hint;
        if (source.uri) {
            stream = FetchUri(*source.uri);
            hint = source.uri->AbsoluteUri();
        } else {
            check_hresult(MFCreateFile(MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST,
                                       MF_FILEFLAGS_NONE, source.path.c_str(), &stream));
            hint = source.path;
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
        auto open = std::make_shared<OpenSession>();
        check_hresult(object.As(&open->source));
        LiveSessions::Get().Add(open);
        try {
            ComPtr<IMFPresentationDescriptor> descriptor;
            check_hresult(open->source->CreatePresentationDescriptor(&descriptor));
            UINT64 duration = 0;
            if (SUCCEEDED(descriptor->GetUINT64(MF_PD_DURATION, &duration)))
                open->duration = static_cast<int64_t>(duration);
            auto topology = AudioTopology(open->source.Get(), descriptor.Get());
            check_hresult(MFCreateMediaSession(nullptr, &open->session));
            check_hresult(open->session->SetTopology(0, topology.Get()));
            ComPtr<IMFClock> clock;
            if (SUCCEEDED(open->session->GetClock(&clock))) clock.As(&open->clock);
            ListenForEvents(open);
        } catch (...) {
            ShutDown(*open);
            throw;
        }
        return open;
    }

    void ListenForEvents(const std::shared_ptr<OpenSession>& open);

    mutable std::mutex m_mutex;
    uint64_t m_generation = 0;
    bool m_closed = false;
    bool m_wantPlay = false;
    bool m_ended = false;
    Mode m_mode = Mode::Stopped;
    std::optional<int64_t> m_startAt;
    MediaPlaybackState m_state = MediaPlaybackState::None;
    std::shared_ptr<OpenSession> m_open;
    std::map<int64_t, MediaPlayer::MediaEndedHandler> m_handlers;
    int64_t m_lastToken = 0;
};

namespace {

// Reads the session's events one after another until it has closed.
class SessionEvents final : public IMFAsyncCallback {
public:
    SessionEvents(std::shared_ptr<player_core> core, std::shared_ptr<OpenSession> open)
        : m_core(std::move(core)), m_open(std::move(open)) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IMFAsyncCallback)) {
            *out = static_cast<IMFAsyncCallback*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }

    STDMETHODIMP Invoke(IMFAsyncResult* result) override {
        ComPtr<IMFMediaEvent> event;
        MediaEventType type = MEUnknown;
        HRESULT status = S_OK;
        HRESULT hr = m_open->session->EndGetEvent(result, &event);
        if (SUCCEEDED(hr)) hr = event->GetType(&type);
        if (SUCCEEDED(hr)) hr = event->GetStatus(&status);
        if (FAILED(hr)) {
            // The session has been shut down under us: nothing more will come.
            ShutDown(*m_open);
            return S_OK;
        }
        if (type != MESessionClosed) {
            hr = m_open->session->BeginGetEvent(this, nullptr);
            if (FAILED(hr))
                TraceCode("MediaPlayer: waiting for events", static_cast<unsigned long>(hr));
        }
        m_core->OnSessionEvent(m_open, type, status);
        return S_OK;
    }

private:
    std::atomic<ULONG> m_refs{1};
    std::shared_ptr<player_core> m_core;
    std::shared_ptr<OpenSession> m_open;
};

}  // namespace

void player_core::ListenForEvents(const std::shared_ptr<OpenSession>& open) {
    ComPtr<SessionEvents> events;
    events.Attach(new SessionEvents(shared_from_this(), open));
    check_hresult(open->session->BeginGetEvent(events.Get(), nullptr));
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
