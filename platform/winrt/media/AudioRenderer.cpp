/*
 * Plays the first audio stream of a Media Foundation byte stream on the default render endpoint,
 * shared and event-driven. Open must come first: it resolves the source, asks the reader for float
 * or else PCM samples, and sets up the IAudioClient in that format. Start fills the buffer and
 * plays. Feed, called while running, tops the buffer up and reports the end once the last decoded
 * byte has been played. Decode appends decoded bytes to m_pending, and Fill copies whole frames
 * from it into the render buffer. MoveTo seeks and resets the counters that Position uses.
 */
#include "platform/winrt/media/AudioRenderer.h"

#include <mfapi.h>
#include <mferror.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <cstring>

#include "platform/winrt/Error.h"
#include "platform/winrt/media/MediaCommon.h"

using HalvotraWindows::UniquePropVariant;
using Microsoft::WRL::ComPtr;

namespace winrt::Windows::Media::Playback::impl {

namespace {

using WaveFormat = HalvotraWindows::UniqueCoTaskMem<WAVEFORMATEX>;

// In 100-nanosecond units.
constexpr REFERENCE_TIME kBufferDuration = 2'000'000;  // 200 ms of sound queued ahead
constexpr DWORD kAudioStream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM);

}  // namespace

// Playback stops and the audio objects are released before the media source is shut down.
audio_renderer::~audio_renderer() {
    if (m_client) m_client->Stop();
    m_render.Reset();
    m_client.Reset();
    m_reader.Reset();
    if (m_source) m_source->Shutdown();
}

void audio_renderer::Open(IMFByteStream* stream, const std::wstring& hint) {
    Media::impl::EnsureMediaFoundation();
    ComPtr<IMFSourceResolver> resolver;
    check_hresult(MFCreateSourceResolver(&resolver));
    MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
    ComPtr<IUnknown> object;
    check_hresult(resolver->CreateObjectFromByteStream(
        stream, hint.c_str(),
        MF_RESOLUTION_MEDIASOURCE |
            MF_RESOLUTION_CONTENT_DOES_NOT_HAVE_TO_MATCH_EXTENSION_OR_MIME_TYPE,
        nullptr, &type, &object));
    check_hresult(object.As(&m_source));
    check_hresult(MFCreateSourceReaderFromMediaSource(m_source.Get(), nullptr, &m_reader));
    // The first audio stream only; a source without one cannot be played.
    check_hresult(
        m_reader->SetStreamSelection(static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS), FALSE));
    // A source without an audio stream is reported as an invalid media type.
    if (FAILED(m_reader->SetStreamSelection(kAudioStream, TRUE)))
        throw hresult_error(MF_E_INVALIDMEDIATYPE);
    ComPtr<IMFMediaType> wanted;
    check_hresult(MFCreateMediaType(&wanted));
    check_hresult(wanted->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio));
    check_hresult(wanted->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float));
    // Float samples are tried first, then PCM; if both fail, the second failure is thrown.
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
    // A zero block size or rate would divide by zero in Fill, Position and Decode.
    if (format.Get()->nBlockAlign == 0 || format.Get()->nSamplesPerSec == 0)
        throw hresult_error(MF_E_INVALIDMEDIATYPE);
    m_frameBytes = format.Get()->nBlockAlign;
    m_rate = format.Get()->nSamplesPerSec;
    UniquePropVariant duration;
    if (SUCCEEDED(m_reader->GetPresentationAttribute(
            static_cast<DWORD>(MF_SOURCE_READER_MEDIASOURCE), MF_PD_DURATION, duration.Put())) &&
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
    // An auto-reset event, signalled by the client each time it wants more data.
    m_audioEvent.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!m_audioEvent) throw_last_error();
    check_hresult(m_client->SetEventHandle(m_audioEvent.Get()));
    check_hresult(m_client->GetService(IID_PPV_ARGS(&m_render)));
    // Measured in frames; Fill never queues more than this.
    check_hresult(m_client->GetBufferSize(&m_bufferFrames));
}

void audio_renderer::MoveTo(int64_t position) {
    if (m_duration > 0) position = std::min(position, m_duration);
    Stop();
    // Reset needs a stopped client, which is why Stop comes first.
    check_hresult(m_client->Reset());
    PROPVARIANT at;
    PropVariantInit(&at);
    at.vt = VT_I8;
    at.hVal.QuadPart = position;
    check_hresult(m_reader->SetCurrentPosition(GUID_NULL, at));
    m_base = position;
    // Decode drops the decoded sound that lies before this position.
    m_trimTo = position;
    // m_written counts frames from m_base, so it restarts at zero.
    m_written = 0;
    m_pending.clear();
    m_pendingAt = 0;
    m_endOfStream = false;
    m_ended = false;
}

void audio_renderer::Start() {
    if (m_running) return;
    // Once playback has ended, Start plays again from the beginning.
    if (m_ended) MoveTo(0);
    // Sound is queued before the client starts, so playback does not begin on an empty buffer.
    Fill();
    check_hresult(m_client->Start());
    m_running = true;
}

void audio_renderer::Stop() {
    if (!m_running) return;
    check_hresult(m_client->Stop());
    m_running = false;
}

bool audio_renderer::Feed() {
    if (!m_running) return false;
    Fill();
    // The end is reported only when decoding is done, m_pending is used up and the endpoint has
    // played out every queued frame.
    if (!m_endOfStream || m_pendingAt < m_pending.size() || Padding() > 0) return false;
    Stop();
    m_ended = true;
    return true;
}

int64_t audio_renderer::Position() {
    if (m_ended) return m_duration;
    // The frames written minus the frames still queued, turned into 100-ns units. At 48000 Hz with
    // 96000 written and 9600 queued, that is 86400 frames, or 1.8 s, so 18,000,000 is added to
    // m_base.
    const uint64_t played = m_written - std::min<uint64_t>(m_written, Padding());
    const int64_t position =
        m_base + static_cast<int64_t>(static_cast<double>(played) * 1e7 / m_rate);
    return m_duration > 0 ? std::min(position, m_duration) : position;
}

UINT32 audio_renderer::Padding() {
    UINT32 padding = 0;
    check_hresult(m_client->GetCurrentPadding(&padding));
    return padding;
}

void audio_renderer::Fill() {
    // The free space in the endpoint buffer, in frames.
    UINT32 room = m_bufferFrames - std::min(m_bufferFrames, Padding());
    while (room > 0) {
        // Once m_pending is used up, the next sample is decoded. An empty or fully trimmed sample
        // just loops back for another one.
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

// Decodes the next sample into the pending bytes; after a move, what lies before the new position
// is dropped (the decoder restarts at a packet boundary at or before it).
void audio_renderer::Decode() {
    DWORD flags = 0;
    LONGLONG time = 0;
    ComPtr<IMFSample> sample;
    check_hresult(m_reader->ReadSample(kAudioStream, 0, nullptr, &flags, &time, &sample));
    // An error flag becomes E_FAIL; the end-of-stream flag alone marks the end.
    if (flags & (MF_SOURCE_READERF_ENDOFSTREAM | MF_SOURCE_READERF_ERROR)) {
        if (flags & MF_SOURCE_READERF_ERROR) throw hresult_error(E_FAIL);
        m_endOfStream = true;
        return;
    }
    // A null sample adds nothing, and Fill simply decodes again.
    if (!sample) return;
    ComPtr<IMFMediaBuffer> buffer;
    check_hresult(sample->ConvertToContiguousBuffer(&buffer));
    BYTE* data = nullptr;
    DWORD length = 0;
    check_hresult(buffer->Lock(&data, nullptr, &length));
    size_t skip = 0;
    if (m_trimTo && time < *m_trimTo) {
        // With a target of 10,000,000, a sample time of 9,990,000 and a rate of 48000, this gives
        // 48 frames, whose bytes are skipped.
        const auto frames = static_cast<size_t>(double(*m_trimTo - time) * m_rate / 1e7);
        skip = std::min<size_t>(frames * m_frameBytes, length);
    }
    // Trimming stays on while whole samples fall before the target, and ends with the first sample
    // that reaches past it.
    if (skip < length) m_trimTo.reset();
    m_pending.append(reinterpret_cast<const char*>(data) + skip, length - skip);
    buffer->Unlock();
}

}  // namespace winrt::Windows::Media::Playback::impl
