#pragma once
// Windows.Media.Capture.MediaCapture (audio only) with low-lag recording into an M4A file, and
// the encoding profile it records with. Capture is WASAPI shared mode on the default capture
// endpoint; the sound is encoded to AAC-LC and written as an MPEG-4 audio file by our own encoder
// and writer, because the platform here has neither. Objects are handles: a copy shares the
// object.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/winrt/Async.h"
#include "platform/winrt/storage/StorageFile.h"

namespace winrt::Windows::Media::MediaProperties {

enum class AudioEncodingQuality : int32_t { Auto = 0, High = 1, Medium = 2, Low = 3 };

struct AudioEncodingProperties {
    std::wstring Subtype;
    uint32_t SampleRate = 0;
    uint32_t ChannelCount = 0;
    uint32_t Bitrate = 0;
    uint32_t BitsPerSample = 0;
};

class MediaEncodingProfile {
public:
    // AAC in MPEG-4 with the platform's figures: High stereo 48 kHz 192 kbps, Medium stereo
    // 44.1 kHz 128 kbps, Low mono 44.1 kHz 96 kbps; Auto takes Medium's.
    static MediaEncodingProfile CreateM4a(AudioEncodingQuality quality);
    const AudioEncodingProperties& Audio() const noexcept { return m_audio; }

private:
    AudioEncodingProperties m_audio;
};

}  // namespace winrt::Windows::Media::MediaProperties

namespace winrt::Windows::Media::Capture {

enum class StreamingCaptureMode : int32_t { AudioAndVideo = 0, Audio = 1, Video = 2 };
enum class MediaCapturePauseBehavior : int32_t {
    RetainHardwareResources = 0,
    ReleaseHardwareResources = 1,
};

class MediaCaptureInitializationSettings {
public:
    StreamingCaptureMode StreamingCaptureMode() const noexcept { return m_mode; }
    void StreamingCaptureMode(Capture::StreamingCaptureMode mode) noexcept { m_mode = mode; }

private:
    Capture::StreamingCaptureMode m_mode = Capture::StreamingCaptureMode::AudioAndVideo;
};

namespace impl {
class capture_device;
class recorder;
}  // namespace impl

// A prepared recording. Pausing stops the capture and resuming starts it again, so the file's
// length is the time recorded less the paused spans; either does nothing to a recording that is
// not running or not paused. FinishAsync writes the file's index and closes it; a recording that
// was never finished leaves a file that holds every whole frame written so far.
class LowLagMediaRecording {
public:
    Foundation::IAsyncAction StartAsync() const;
    Foundation::IAsyncAction StopAsync() const;
    Foundation::IAsyncAction FinishAsync() const;
    Foundation::IAsyncAction PauseAsync(MediaCapturePauseBehavior behavior) const;
    Foundation::IAsyncAction ResumeAsync() const;

private:
    friend class MediaCapture;
    explicit LowLagMediaRecording(std::shared_ptr<impl::recorder> recorder) noexcept
        : m_recorder(std::move(recorder)) {}
    std::shared_ptr<impl::recorder> m_recorder;
};

class MediaCapture {
public:
    MediaCapture();

    // Opens the default capture endpoint. Fails with E_ACCESSDENIED when the user's privacy
    // settings refuse the microphone, with MF_E_NO_CAPTURE_DEVICES_AVAILABLE when there is no
    // capture endpoint, and with E_INVALIDARG for a mode that asks for video.
    Foundation::IAsyncAction InitializeAsync(MediaCaptureInitializationSettings settings) const;

    // Opens the file for writing (its contents are replaced) and prepares the capture in the
    // profile's format. Fails with MF_E_INVALIDREQUEST before InitializeAsync has succeeded or
    // after Close.
    Foundation::IAsyncOperation<LowLagMediaRecording> PrepareLowLagRecordToStorageFileAsync(
        MediaProperties::MediaEncodingProfile profile, Storage::StorageFile file) const;

    // Stops what is still capturing and releases the endpoint. Closing twice does nothing.
    void Close() const;

private:
    std::shared_ptr<impl::capture_device> m_device;
};

}  // namespace winrt::Windows::Media::Capture
