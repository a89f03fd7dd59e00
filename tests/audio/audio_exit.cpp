// Leaves a player playing or a recording running and returns from main, as the program does when
// it exits in the middle of either: the process must end cleanly all the same.
//   audio_exit play FILE     exit code 0; 3 when the player never reached the playing state
//   audio_exit record FILE   exit code 0; 3 when the recording could not start
#include <windows.h>
#include <objbase.h>

#include <string>

#include "platform/winrt/MediaCapture.h"
#include "platform/winrt/MediaPlayback.h"
#include "platform/winrt/StorageFile.h"

using namespace winrt::Windows;

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::wstring mode = argv[1];
    try {
        if (mode == L"play") {
            // Never released, as the audio module's state is not.
            auto& player = *new Media::Playback::MediaPlayer();
            player.Source(Media::Core::MediaSource::CreateFromStorageFile(
                Storage::StorageFile::GetFileFromPathAsync(argv[2]).get()));
            player.Play();
            for (int i = 0; i < 100; ++i) {
                if (player.PlaybackSession().PlaybackState() ==
                    Media::Playback::MediaPlaybackState::Playing) {
                    Sleep(300);
                    return 0;
                }
                Sleep(50);
            }
            return 3;
        }
        if (mode == L"record") {
            HANDLE created =
                CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (created == INVALID_HANDLE_VALUE) return 3;
            CloseHandle(created);
            auto& capture = *new Media::Capture::MediaCapture();
            Media::Capture::MediaCaptureInitializationSettings settings;
            settings.StreamingCaptureMode(Media::Capture::StreamingCaptureMode::Audio);
            capture.InitializeAsync(settings).get();
            const auto profile = Media::MediaProperties::MediaEncodingProfile::CreateM4a(
                Media::MediaProperties::AudioEncodingQuality::Medium);
            const auto file = Storage::StorageFile::GetFileFromPathAsync(argv[2]).get();
            auto& recording = *new Media::Capture::LowLagMediaRecording(
                capture.PrepareLowLagRecordToStorageFileAsync(profile, file).get());
            recording.StartAsync().get();
            Sleep(500);
            return 0;
        }
    } catch (...) {
        return 3;
    }
    return 2;
}
