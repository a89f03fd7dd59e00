// CPU used by a voice recording: the process's CPU time over ten seconds of recording from the
// default microphone into an M4A file, against ten seconds of the same process idle and ten
// seconds of the recording paused (captured but not encoded).
// Needs a capture endpoint: run bench/audio_bench.sh.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>

#include "platform/winrt/Error.h"
#include "platform/winrt/MediaCapture.h"
#include "platform/winrt/StorageFile.h"

using namespace winrt::Windows;

namespace {

double CpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& t) {
        return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

double CpuShareOver(DWORD milliseconds) {
    const double before = CpuSeconds();
    const ULONGLONG start = GetTickCount64();
    Sleep(milliseconds);
    const double wall = double(GetTickCount64() - start) / 1000.0;
    return (CpuSeconds() - before) / wall * 100.0;
}

}  // namespace

int wmain() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    const std::wstring path = std::wstring(temp) + L"halvotra-record-bench.m4a";
    CloseHandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    try {
        Media::Capture::MediaCapture capture;
        Media::Capture::MediaCaptureInitializationSettings settings;
        settings.StreamingCaptureMode(Media::Capture::StreamingCaptureMode::Audio);
        capture.InitializeAsync(settings).get();
        const auto profile = Media::MediaProperties::MediaEncodingProfile::CreateM4a(
            Media::MediaProperties::AudioEncodingQuality::Medium);
        const auto file = Storage::StorageFile::GetFileFromPathAsync(path).get();
        auto recording = capture.PrepareLowLagRecordToStorageFileAsync(profile, file).get();
        const double idle = CpuShareOver(10000);
        recording.StartAsync().get();
        const double recordingShare = CpuShareOver(10000);
        // Paused, the sound is still captured but dropped before the encoder.
        recording.PauseAsync(Media::Capture::MediaCapturePauseBehavior::RetainHardwareResources)
            .get();
        const double pausedShare = CpuShareOver(10000);
        recording.StopAsync().get();
        recording.FinishAsync().get();
        capture.Close();
        std::printf("process idle:      %5.2f %% of one core\n", idle);
        std::printf("while recording:   %5.2f %% of one core (44.1 kHz stereo AAC 128 kbit/s)\n",
                    recordingShare);
        std::printf("while paused:      %5.2f %% of one core (captured, not encoded)\n",
                    pausedShare);
    } catch (const winrt::hresult_error& e) {
        std::printf("recording failed: 0x%08lX %s\n", static_cast<unsigned long>(e.code()),
                    e.what());
        DeleteFileW(path.c_str());
        return 1;
    } catch (...) {
        std::printf("recording failed\n");
        DeleteFileW(path.c_str());
        return 1;
    }
    DeleteFileW(path.c_str());
    return 0;
}
