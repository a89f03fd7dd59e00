#include "platform/winrt/media/MediaCapture.h"

#include <windows.h>
#include <audioclient.h>
#include <mferror.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <wrl/client.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/FileCopy.h"
#include "common/Handles.h"
#include "common/Trace.h"
#include "codecs/M4aFile.h"
#include "platform/winrt/Error.h"
#include "platform/winrt/ExitStops.h"
#include "platform/winrt/media/MediaCommon.h"
#include "platform/winrt/media/MicrophoneConsent.h"

using HalvotraWindows::UniqueFileHandle;
using HalvotraWindows::UniqueKernelHandle;
using Microsoft::WRL::ComPtr;

namespace winrt::Windows::Media::MediaProperties {

MediaEncodingProfile MediaEncodingProfile::CreateM4a(AudioEncodingQuality quality) {
    MediaEncodingProfile profile;
    profile.m_audio.Subtype = L"AAC";
    profile.m_audio.BitsPerSample = 16;
    switch (quality) {
        case AudioEncodingQuality::High:
            profile.m_audio.ChannelCount = 2;
            profile.m_audio.SampleRate = 48000;
            profile.m_audio.Bitrate = 192000;
            break;
        case AudioEncodingQuality::Low:
            profile.m_audio.ChannelCount = 1;
            profile.m_audio.SampleRate = 44100;
            profile.m_audio.Bitrate = 96000;
            break;
        default:
            profile.m_audio.ChannelCount = 2;
            profile.m_audio.SampleRate = 44100;
            profile.m_audio.Bitrate = 128000;
            break;
    }
    return profile;
}

}  // namespace winrt::Windows::Media::MediaProperties

namespace winrt::Windows::Media::Capture {

namespace {

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, which the toolchain declares but does not define.
constexpr GUID kSubtypeIeeeFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
// The capture thread empties the buffer every kPollMs; the buffer holds ten times that, for a
// thread held up by a busy machine. Polling costs a fraction of waking for every packet.
constexpr REFERENCE_TIME kBufferDuration = 5'000'000;  // 500 ms
constexpr DWORD kPollMs = 50;

[[noreturn]] void ThrowNoCaptureDevice() {
    std::wstring text = SystemMessageText(MF_E_NO_CAPTURE_DEVICES_AVAILABLE);
    if (text.empty()) text = L"No capture devices are available.";
    throw hresult_error(MF_E_NO_CAPTURE_DEVICES_AVAILABLE, std::move(text));
}

// The recording's file, written through the program's one write loop, so that a disk that fills
// up fails here as it fails every other writer.
class FileSink final : public HalvotraWindows::M4aByteSink {
public:
    explicit FileSink(UniqueFileHandle file) : m_file(std::move(file)) {}

    bool Write(const uint8_t* data, size_t size) override {
        LARGE_INTEGER end{};
        if (!SetFilePointerEx(m_file.Get(), end, nullptr, FILE_END)) return Fail(LastError());
        return Written(HalvotraWindows::WriteAllBytes(m_file.Get(), data, size));
    }
    bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) override {
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(m_file.Get(), at, nullptr, FILE_BEGIN)) return Fail(LastError());
        return Written(HalvotraWindows::WriteAllBytes(m_file.Get(), data, size));
    }
    // The first write failure's code, S_OK while there is none.
    HRESULT Failure() const noexcept { return m_failure; }
    void Close() noexcept { m_file.Reset(); }

private:
    static HRESULT LastError() noexcept {
        const DWORD error = GetLastError();
        return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
    }
    bool Written(HRESULT result) { return SUCCEEDED(result) || Fail(result); }
    bool Fail(HRESULT failure) {
        if (m_failure == S_OK) m_failure = failure;
        return false;
    }

    UniqueFileHandle m_file;
    HRESULT m_failure = S_OK;
};

}  // namespace

namespace impl {

// One prepared recording: the audio client, the capture thread and the file it writes.
class recorder : public std::enable_shared_from_this<recorder> {
public:
    recorder(IMMDevice* device, const MediaProperties::AudioEncodingProperties& audio,
             const std::wstring& path)
        : m_device(device) {
        m_channels = audio.ChannelCount;
        m_format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        m_format.Format.nChannels = static_cast<WORD>(audio.ChannelCount);
        m_format.Format.nSamplesPerSec = audio.SampleRate;
        m_format.Format.wBitsPerSample = 32;
        m_format.Format.nBlockAlign = static_cast<WORD>(4 * audio.ChannelCount);
        m_format.Format.nAvgBytesPerSec = audio.SampleRate * m_format.Format.nBlockAlign;
        m_format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        m_format.Samples.wValidBitsPerSample = 32;
        m_format.dwChannelMask = audio.ChannelCount == 1 ? SPEAKER_FRONT_CENTER
                                                         : SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
        m_format.SubFormat = kSubtypeIeeeFloat;
        OpenClient();
        m_stopEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!m_stopEvent) throw_last_error();

        UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) throw_last_error();
        m_sink = std::make_unique<FileSink>(std::move(file));
        try {
            m_writer = std::make_unique<HalvotraWindows::M4aAacWriter>(
                *m_sink, audio.SampleRate, audio.ChannelCount, audio.Bitrate);
        } catch (const std::invalid_argument&) {
            throw hresult_error(MF_E_INVALIDMEDIATYPE);
        }
    }

    ~recorder() { Abort(); }

    // Has the process's exit stop the capture (ExitStops.h): a process that exits while a capture
    // thread is inside the audio client can die in the audio driver's teardown. The file keeps what
    // was written; its index is not written, as for any recording cut short.
    void StopAtExit() {
        std::lock_guard lock(m_mutex);
        m_exitStop = winrt::impl::StopAtExit([weak = weak_from_this()] {
            if (const auto alive = weak.lock()) alive->StopForExit();
        });
    }
    recorder(const recorder&) = delete;
    recorder& operator=(const recorder&) = delete;
    void Start() {
        std::lock_guard lock(m_mutex);
        if (m_stage != Stage::Prepared) throw hresult_error(MF_E_INVALIDREQUEST);
        RunLocked();
        m_stage = Stage::Started;
    }

    void Stop() {
        std::lock_guard lock(m_mutex);
        StopLocked();
    }

    void Finish() {
        std::lock_guard lock(m_mutex);
        StopLocked();
        if (m_stage == Stage::Finished) return;
        m_stage = Stage::Finished;
        const bool finished = m_writer->Finish();
        const HRESULT failure = m_sink->Failure();
        m_sink->Close();
        if (!finished || FAILED(failure)) throw hresult_error(FAILED(failure) ? failure : E_FAIL);
    }

    // The capture thread ends and the audio client is let go for the pause, and both start anew
    // on the resume, so a paused recording costs nothing; what was captured before the pause is
    // kept. Either does nothing to a recording in another stage.
    void Pause() {
        std::lock_guard lock(m_mutex);
        if (m_stage != Stage::Started) return;
        m_stage = Stage::Paused;
        HaltLocked();
        // A client stopped and started again may hand over what the endpoint heard meanwhile
        // (Wine's does, up to a whole buffer): the resume opens a new one.
        m_capture.Reset();
        m_client.Reset();
    }

    void Resume() {
        std::lock_guard lock(m_mutex);
        if (m_stage != Stage::Paused) return;
        OpenClient();
        RunLocked();
        m_stage = Stage::Started;
    }

    // Ends the capture without writing the file's index (the capture object was closed first).
    void Abort() noexcept {
        std::lock_guard lock(m_mutex);
        try {
            StopLocked();
        } catch (...) {
            HalvotraWindows::TraceCurrentException("MediaCapture: stopping a recording");
        }
        if (m_stage != Stage::Finished) {
            m_stage = Stage::Finished;
            if (m_sink) m_sink->Close();
        }
    }

private:
    enum class Stage { Prepared, Started, Paused, Stopped, Finished };

    // Stops the capture thread and lets the audio client go before the audio driver is torn down
    // under a live stream; nothing more.
    void StopForExit() noexcept {
        std::lock_guard lock(m_mutex);
        try {
            StopLocked();
        } catch (...) {
            HalvotraWindows::TraceCurrentException("MediaCapture: stopping at exit");
        }
        if (m_thread.joinable()) return;  // still inside the client: the exit waits for it
        m_capture.Reset();
        m_client.Reset();
        m_device.Reset();
        m_exitStop.Reset();
    }

    // A new shared-mode client on the endpoint, in the recording's format; the endpoint's own
    // rate and layout are converted to it by the audio engine.
    void OpenClient() {
        ComPtr<IAudioClient> client;
        ComPtr<IAudioCaptureClient> capture;
        check_hresult(m_device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, &client));
        check_hresult(client->Initialize(
            AUDCLNT_SHAREMODE_SHARED,
            AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
            kBufferDuration, 0, &m_format.Format, nullptr));
        check_hresult(client->GetService(__uuidof(IAudioCaptureClient), &capture));
        m_client = std::move(client);
        m_capture = std::move(capture);
    }

    // Starts the audio client and the capture thread.
    void RunLocked() {
        ResetEvent(m_stopEvent.Get());
        check_hresult(m_client->Start());
        try {
            m_thread = std::thread([this] { CaptureLoop(); });
        } catch (...) {
            m_client->Stop();
            throw;
        }
    }

    // Ends the capture thread, stops the audio client and writes what it still holds. A file that
    // could no longer be written is Finish's to report: the capture itself stopped cleanly.
    void HaltLocked() {
        SetEvent(m_stopEvent.Get());
        if (m_thread.joinable()) m_thread.join();
        m_client->Stop();
        Drain();
        if (FAILED(m_captureFailure) && m_captureFailure != m_sink->Failure())
            throw hresult_error(m_captureFailure);
    }

    void StopLocked() {
        switch (m_stage) {
            case Stage::Prepared:
            case Stage::Paused:
                m_stage = Stage::Stopped;
                return;
            case Stage::Started:
                m_stage = Stage::Stopped;
                HaltLocked();
                return;
            default:
                return;
        }
    }

    void CaptureLoop() noexcept {
        Media::impl::MtaScope apartment;
        while (WaitForSingleObject(m_stopEvent.Get(), kPollMs) != WAIT_OBJECT_0) {
            if (!Drain()) break;
        }
    }

    // Hands every captured packet to the writer; false once capture or writing has failed.
    bool Drain() noexcept {
        if (FAILED(m_captureFailure)) return false;
        UINT32 packet = 0;
        HRESULT hr = S_OK;
        while (SUCCEEDED(hr = m_capture->GetNextPacketSize(&packet)) && packet > 0) {
            BYTE* data = nullptr;
            UINT32 frames = 0;
            DWORD flags = 0;
            hr = m_capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
            if (FAILED(hr)) break;
            bool written = true;
            try {
                if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
                    m_silence.assign(static_cast<size_t>(frames) * m_channels, 0.0f);
                    written = m_writer->WriteSamples(m_silence.data(), frames);
                } else {
                    written = m_writer->WriteSamples(reinterpret_cast<const float*>(data), frames);
                }
            } catch (...) {
                HalvotraWindows::TraceCurrentException("MediaCapture: encoding");
                written = false;
            }
            m_capture->ReleaseBuffer(frames);
            if (!written) {
                hr = FAILED(m_sink->Failure()) ? m_sink->Failure() : E_FAIL;
                break;
            }
        }
        if (FAILED(hr)) {
            m_captureFailure = hr;
            HalvotraWindows::TraceCode("MediaCapture: capturing", static_cast<unsigned long>(hr));
            return false;
        }
        return true;
    }

    std::mutex m_mutex;
    Stage m_stage = Stage::Prepared;
    uint32_t m_channels = 0;
    ComPtr<IMMDevice> m_device;
    WAVEFORMATEXTENSIBLE m_format{};
    ComPtr<IAudioClient> m_client;
    ComPtr<IAudioCaptureClient> m_capture;
    UniqueKernelHandle m_stopEvent;
    std::unique_ptr<FileSink> m_sink;
    std::unique_ptr<HalvotraWindows::M4aAacWriter> m_writer;
    std::vector<float> m_silence;
    std::thread m_thread;
    HRESULT m_captureFailure = S_OK;  // written by the capture thread, read after it has ended
    winrt::impl::ExitStop m_exitStop;
};

class capture_device {
public:
    void Initialize(Capture::StreamingCaptureMode mode) {
        if (mode != Capture::StreamingCaptureMode::Audio) throw hresult_error(E_INVALIDARG);
        if (MicrophoneDenied()) throw hresult_error(E_ACCESSDENIED);
        ComPtr<IMMDeviceEnumerator> enumerator;
        check_hresult(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                       IID_PPV_ARGS(&enumerator)));
        ComPtr<IMMDevice> device;
        if (FAILED(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, &device)))
            ThrowNoCaptureDevice();
        std::lock_guard lock(m_mutex);
        if (m_closed) throw hresult_error(MF_E_INVALIDREQUEST);
        m_device = std::move(device);
    }

    std::shared_ptr<recorder> Prepare(const MediaProperties::MediaEncodingProfile& profile,
                                      const std::wstring& path) {
        ComPtr<IMMDevice> device;
        {
            std::lock_guard lock(m_mutex);
            if (m_closed || !m_device) throw hresult_error(MF_E_INVALIDREQUEST);
            device = m_device;
        }
        auto made = std::make_shared<recorder>(device.Get(), profile.Audio(), path);
        made->StopAtExit();
        std::lock_guard lock(m_mutex);
        if (m_closed) throw hresult_error(MF_E_INVALIDREQUEST);
        m_recorders.push_back(made);
        return made;
    }

    void Close() noexcept {
        std::vector<std::weak_ptr<recorder>> recorders;
        {
            std::lock_guard lock(m_mutex);
            if (m_closed) return;
            m_closed = true;
            m_device.Reset();
            recorders.swap(m_recorders);
        }
        for (const auto& held : recorders) {
            if (auto alive = held.lock()) alive->Abort();
        }
    }

private:
    std::mutex m_mutex;
    bool m_closed = false;
    ComPtr<IMMDevice> m_device;
    std::vector<std::weak_ptr<recorder>> m_recorders;
};

}  // namespace impl

MediaCapture::MediaCapture() : m_device(std::make_shared<impl::capture_device>()) {}

Foundation::IAsyncAction MediaCapture::InitializeAsync(
    MediaCaptureInitializationSettings settings) const {
    auto device = m_device;
    co_await resume_background();
    Media::impl::MtaScope apartment;
    device->Initialize(settings.StreamingCaptureMode());
}

Foundation::IAsyncOperation<LowLagMediaRecording>
MediaCapture::PrepareLowLagRecordToStorageFileAsync(MediaProperties::MediaEncodingProfile profile,
                                                    Storage::StorageFile file) const {
    auto device = m_device;
    co_await resume_background();
    Media::impl::MtaScope apartment;
    co_return LowLagMediaRecording(device->Prepare(profile, file.Path()));
}

void MediaCapture::Close() const {
    m_device->Close();
}

Foundation::IAsyncAction LowLagMediaRecording::StartAsync() const {
    auto recorder = m_recorder;
    co_await resume_background();
    Media::impl::MtaScope apartment;
    recorder->Start();
}

Foundation::IAsyncAction LowLagMediaRecording::StopAsync() const {
    auto recorder = m_recorder;
    co_await resume_background();
    Media::impl::MtaScope apartment;
    recorder->Stop();
}

Foundation::IAsyncAction LowLagMediaRecording::FinishAsync() const {
    auto recorder = m_recorder;
    co_await resume_background();
    Media::impl::MtaScope apartment;
    recorder->Finish();
}

Foundation::IAsyncAction LowLagMediaRecording::PauseAsync(MediaCapturePauseBehavior) const {
    auto recorder = m_recorder;
    co_await resume_background();
    Media::impl::MtaScope apartment;
    recorder->Pause();
}

Foundation::IAsyncAction LowLagMediaRecording::ResumeAsync() const {
    auto recorder = m_recorder;
    co_await resume_background();
    Media::impl::MtaScope apartment;
    recorder->Resume();
}

}  // namespace winrt::Windows::Media::Capture
