// Leaves a player playing or a recording running and ends the process, as the program does when it
// exits in the middle of either: the process must end cleanly all the same, and a recording made
// through the module must leave a file that plays.
//   audio_exit play FILE      exit code 0; 3 when the player never reached the playing state
//   audio_exit record FILE    exit code 0; 3 when the recording could not start
//   audio_exit module close|session-end MILLISECONDS
//                             starts a recording through RNWinAudio, lets it run, then ends the
//                             process the program's way: its window is closed (the message loop
//                             ends, then the program's exit path runs and main returns), or the
//                             Windows session ends (the window answers WM_QUERYENDSESSION and
//                             WM_ENDSESSION, then the process is ended at once). Prints
//                             "path=<file>" and "recorded=<seconds from the start's answer to the
//                             close>"; exit code 0, 3 when the recording could not start
#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "common/SessionEnd.h"
#include "common/Text.h"
#include "common/WindowClass.h"
#include "modules/media/VoiceRecorder.h"
#include "platform/winrt/media/MediaCapture.h"
#include "platform/winrt/media/MediaPlayback.h"
#include "platform/winrt/storage/StorageFile.h"
#include "testkit/TestRuntime.h"

using namespace winrt::Windows;

namespace {

LRESULT CALLBACK MainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The program's main window as far as its end goes: closing it ends the message loop, and the
// session-end handler is installed as the program installs it.
HWND MakeMainWindow() {
    constexpr wchar_t kClassName[] = L"HalvotraAudioExitWindow";
    if (!HalvotraWindows::RegisterWindowClass(kClassName, MainWindowProc)) return nullptr;
    HWND window = CreateWindowExW(0, kClassName, L"audio_exit", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    HalvotraWindows::SetSessionEndSteps({HalvotraWindows::FinishRecordingBeforeExit});
    if (window && !HalvotraWindows::RunSessionEndStepsWhenSessionEnds(window)) {
        DestroyWindow(window);
        return nullptr;
    }
    return window;
}

int RecordThroughModule(const std::wstring& how, int milliseconds) {
    using namespace HalvotraWindows;
    using Clock = std::chrono::steady_clock;
    if (how != L"close" && how != L"session-end") return 2;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const HWND window = MakeMainWindow();
    if (!window) return 3;
    Testing::TestRuntime runtime;
    const auto start = runtime.CallPromise("RNWinAudio", "startRecording", Testing::json::array());
    if (!start.resolved) {
        std::printf("start failed: %s\n", start.message.c_str());
        return 3;
    }
    const auto started = Clock::now();
    Testing::PumpFor(std::chrono::milliseconds(milliseconds));
    const double recorded = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("path=%s\nrecorded=%.3f\n", start.value.value("path", "").c_str(), recorded);
    std::fflush(stdout);
    if (how == L"session-end") {
        SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP);
        SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
        // The session's end leaves the process no exit path of its own.
        TerminateProcess(GetCurrentProcess(), 0);
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // What the program does once its message loop has ended.
    RunSessionEndSteps();
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && std::wstring(argv[1]) == L"module")
        return RecordThroughModule(argv[2], _wtoi(argv[3]));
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
