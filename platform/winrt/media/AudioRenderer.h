#pragma once
// One opened source playing into the default render endpoint: Media Foundation's source reader
// decodes it to PCM, and what it decodes is handed to a WASAPI shared-mode client in the source's
// own format (the audio engine converts to the endpoint's). Used by one thread only (a playback's
// own), which waits on AudioEvent and calls Feed to keep the client's buffer filled.
#include <windows.h>
#include <mfidl.h>
#include <mfreadwrite.h>
// After the Media Foundation headers: audioclient.h pulls in ksmedia.h, whose types clash with
// those the Media Foundation headers bring when it comes first.
#include <audioclient.h>
#include <wrl/client.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/Handles.h"

namespace winrt::Windows::Media::Playback::impl {

class audio_renderer {
public:
    audio_renderer() = default;
    ~audio_renderer();
    audio_renderer(const audio_renderer&) = delete;
    audio_renderer& operator=(const audio_renderer&) = delete;

    // Opens the source on the bytes (`hint`, its URL or path, helps the resolver) and an audio
    // client on the default render endpoint. Throws hresult_error: MF_E_INVALIDMEDIATYPE for a
    // source without a playable audio stream, the resolver's or the endpoint's failure otherwise.
    void Open(IMFByteStream* stream, const std::wstring& hint);

    // Set by the audio client when it wants more sound.
    HANDLE AudioEvent() const noexcept { return m_audioEvent.Get(); }
    // The media's length in 100-ns ticks; 0 when the source does not state it.
    int64_t Duration() const noexcept { return m_duration; }
    bool Running() const noexcept { return m_running; }
    bool Ended() const noexcept { return m_ended; }

    // Moves to a position (clamped to the media's length); playing stops until Start.
    void MoveTo(int64_t position);
    // Starts playing, from the start again once the media has ended.
    void Start();
    void Stop();
    // Tops the client's buffer up; true once everything has been played.
    bool Feed();
    // Where playing has come to: what the endpoint has played, not what was handed over.
    int64_t Position();

private:
    UINT32 Padding();
    void Fill();
    void Decode();

    Microsoft::WRL::ComPtr<IMFMediaSource> m_source;
    Microsoft::WRL::ComPtr<IMFSourceReader> m_reader;
    Microsoft::WRL::ComPtr<IAudioClient> m_client;
    Microsoft::WRL::ComPtr<IAudioRenderClient> m_render;
    HalvotraWindows::UniqueKernelHandle m_audioEvent;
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

}  // namespace winrt::Windows::Media::Playback::impl
