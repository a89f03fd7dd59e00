#include "modules/media/VoiceRecorder.h"

#include <mutex>
#include <optional>
#include <utility>

#include "common/AppFolders.h"
#include "common/GeneratedNames.h"
#include "common/Text.h"
#include "common/Trace.h"
#include "platform/winrt/media/MediaCapture.h"
#include "platform/winrt/storage/StorageFile.h"
#include "platform/winrt/storage/StorageFolder.h"

namespace HalvotraWindows {

using winrt::Windows::Foundation::IAsyncAction;
using winrt::Windows::Foundation::IAsyncOperation;
using winrt::Windows::Media::Capture::LowLagMediaRecording;
using winrt::Windows::Media::Capture::MediaCapture;
using winrt::Windows::Media::Capture::MediaCaptureInitializationSettings;
using winrt::Windows::Media::Capture::MediaCapturePauseBehavior;
using winrt::Windows::Media::Capture::StreamingCaptureMode;
using winrt::Windows::Media::MediaProperties::AudioEncodingQuality;
using winrt::Windows::Media::MediaProperties::MediaEncodingProfile;
using winrt::Windows::Storage::CreationCollisionOption;
using winrt::Windows::Storage::StorageFile;
using winrt::Windows::Storage::StorageFolder;

namespace {

// The one recording of the process, whichever module object works on it. The capture, the
// recording and its file's path are stored together and cleared together.
struct RecorderState {
    std::mutex mutex;
    std::optional<MediaCapture> capture;
    std::optional<LowLagMediaRecording> recording;
    std::wstring path;
};

// Never destroyed: a recording's coroutines may still reach it while the process exits.
RecorderState& GetRecorderState() {
    static RecorderState* const state = new RecorderState();
    return *state;
}

std::wstring GetVoiceCacheDir() {
    return ResolveAppFolder({L"cache", L"voice"}, {L"voice"});
}

// The stored recording, taken out of the state: the state is idle afterwards.
struct TakenRecording {
    std::optional<LowLagMediaRecording> recording;
    std::optional<MediaCapture> capture;
    std::wstring path;
};

TakenRecording TakeRecording() {
    RecorderState& state = GetRecorderState();
    std::lock_guard lock(state.mutex);
    return {std::exchange(state.recording, std::nullopt),
            std::exchange(state.capture, std::nullopt), std::exchange(state.path, std::wstring())};
}

std::optional<LowLagMediaRecording> StoredRecording() {
    RecorderState& state = GetRecorderState();
    std::lock_guard lock(state.mutex);
    return state.recording;
}

// Stops and finishes the recording, then closes its capture; a failure skips the rest. Results in
// the failure to finish the recording's file (to write what it still holds and its index), if
// that is what failed; every failure is traced. Runs on the thread pool, so a caller may also
// block on it from a thread that pumps no messages.
IAsyncOperation<std::exception_ptr> StopFinishClose(std::optional<LowLagMediaRecording> recording,
                                                    std::optional<MediaCapture> capture) {
    std::exception_ptr unsaved;
    try {
        co_await winrt::resume_background();
        if (recording) {
            co_await recording->StopAsync();
            try {
                co_await recording->FinishAsync();
            } catch (...) {
                unsaved = std::current_exception();
                throw;
            }
        }
        if (capture) capture->Close();
    } catch (...) {
        TraceCurrentException("RNWinAudio: ending a recording");
    }
    co_return unsaved;
}

winrt::fire_and_forget EndRecording(std::optional<LowLagMediaRecording> recording,
                                    std::optional<MediaCapture> capture) {
    try {
        co_await StopFinishClose(std::move(recording), std::move(capture));
    } catch (...) {
        TraceCurrentException("RNWinAudio: ending a replaced recording");
    }
}

}  // namespace

winrt::fire_and_forget StartRecording(std::function<void(std::string path)> started,
                                      std::function<void(std::exception_ptr failure)> failed) {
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
        // Before the recording is stored: a start that fails stores nothing.
        std::string pathUtf8 = WideToUtf8(path);
        std::optional<LowLagMediaRecording> earlierRecording;
        std::optional<MediaCapture> earlierCapture;
        {
            RecorderState& state = GetRecorderState();
            std::lock_guard lock(state.mutex);
            earlierRecording = std::exchange(state.recording, std::move(recording));
            earlierCapture = std::exchange(state.capture, std::move(capture));
            state.path = std::move(path);
        }
        // A recording that an overlapping start replaced can no longer be stopped by JavaScript:
        // end it as a stop would, so its file is finished and the microphone let go.
        if (earlierRecording || earlierCapture)
            EndRecording(std::move(earlierRecording), std::move(earlierCapture));
        started(std::move(pathUtf8));
    } catch (...) {
        failed(std::current_exception());
    }
}

IAsyncOperation<StoppedRecording> StopRecordingAsync() {
    TakenRecording taken = TakeRecording();
    StoppedRecording stopped;
    stopped.unsaved =
        co_await StopFinishClose(std::move(taken.recording), std::move(taken.capture));
    stopped.path = std::move(taken.path);
    co_return stopped;
}

IAsyncAction PauseRecordingAsync() {
    if (auto recording = StoredRecording())
        co_await recording->PauseAsync(MediaCapturePauseBehavior::RetainHardwareResources);
}

IAsyncAction ResumeRecordingAsync() {
    if (auto recording = StoredRecording()) co_await recording->ResumeAsync();
}

void FinishRecordingBeforeExit() noexcept {
    try {
        TakenRecording taken = TakeRecording();
        if (!taken.recording && !taken.capture) return;
        StopFinishClose(std::move(taken.recording), std::move(taken.capture)).get();
    } catch (...) {
        TraceCurrentException("RNWinAudio: finishing the recording at exit");
    }
}

}  // namespace HalvotraWindows
