// CPU used by a voice recording, per thread: ten seconds each of the process idle with a prepared
// recording, recording from the default microphone into an M4A file (44.1 kHz stereo AAC at
// 128 kbit/s), paused, and recording again after the resume. Each thread's CPU time
// (GetThreadTimes) over a phase is given as a share of one core, with the module its start address
// lies in: the program's own threads (std::thread) start in the C runtime, which starts them for
// the threads library, Wine's audio driver threads in its driver, thread-pool threads in ntdll. The
// encoder's own share is measured apart, on the main thread, by encoding ten seconds of a
// speech-like signal at the same settings (a minute of it, for the timer's resolution). Needs a
// capture endpoint: run bench/audio_bench.sh.
#include <windows.h>
#include <objbase.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchFigures.h"
#include "common/Handles.h"
#include "common/Text.h"
#include "codecs/M4aFile.h"
#include "platform/winrt/Error.h"
#include "platform/winrt/media/MediaCapture.h"
#include "platform/winrt/storage/StorageFile.h"
#include "testkit/AacTestSignals.h"

using namespace winrt::Windows;
using HalvotraWindows::UniqueKernelHandle;
using HalvotraWindows::Bench::LoadAverage;
using HalvotraWindows::Bench::Now;

namespace {

constexpr DWORD kPhaseMs = 10000;

double Seconds(const FILETIME& t) {
    return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
}

struct ThreadInfo {
    double cpu = 0;      // kernel + user seconds so far
    std::string origin;  // file name of the module holding the thread's start address
};

std::string ModuleOf(void* address) {
    HMODULE module = nullptr;
    if (!address || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                            GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                        static_cast<LPCWSTR>(address), &module)) {
        return "?";
    }
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    std::wstring name = path;
    if (const size_t slash = name.find_last_of(L"\\/"); slash != std::wstring::npos)
        name.erase(0, slash + 1);
    return HalvotraWindows::WideToUtf8(name);
}

std::map<DWORD, ThreadInfo> Threads() {
    std::map<DWORD, ThreadInfo> threads;
    const UniqueKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) return threads;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot.Get(), &entry); more;
         more = Thread32Next(snapshot.Get(), &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        const UniqueKernelHandle thread(
            OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID));
        if (!thread) continue;
        FILETIME created, exited, kernel, user;
        if (!GetThreadTimes(thread.Get(), &created, &exited, &kernel, &user)) continue;
        void* start = nullptr;
        NtQueryInformationThread(thread.Get(), ThreadQuerySetWin32StartAddress, &start,
                                 sizeof start, nullptr);
        threads[entry.th32ThreadID] = {Seconds(kernel) + Seconds(user), ModuleOf(start)};
    }
    return threads;
}

// Sleeps through one phase and prints each thread's share of one core over it.
void Phase(const char* name) {
    const std::string loadBefore = LoadAverage();
    const auto before = Threads();
    const double start = Now();
    Sleep(kPhaseMs);
    const auto after = Threads();
    const double wall = Now() - start;
    std::printf("%s (%.1f s; load %s -> %s):\n", name, wall, loadBefore.c_str(),
                LoadAverage().c_str());
    const std::string self = ModuleOf(reinterpret_cast<void*>(&Phase));
    const auto isOwn = [&](const std::string& origin) {
        return origin == self || _stricmp(origin.c_str(), "msvcrt.dll") == 0;
    };
    double ours = 0;
    double all = 0;
    for (const auto& [id, info] : after) {
        const auto earlier = before.find(id);
        const double used = info.cpu - (earlier == before.end() ? 0 : earlier->second.cpu);
        const double share = used / wall * 100.0;
        all += share;
        const bool own = isOwn(info.origin) && id != GetCurrentThreadId();
        if (own) ours += share;
        if (share >= 0.005 || own) {
            std::printf("  thread %5lu %-26s %6.2f %% of one core%s\n", id, info.origin.c_str(),
                        share, own ? "  (the program's own)" : "");
        }
    }
    std::printf("  the program's own threads: %.2f %%; every thread: %.2f %%\n", ours, all);
}

// The encoder alone: main-thread CPU to encode ten seconds of audio at the recording's settings.
void EncoderShare() {
    struct NullSink final : HalvotraWindows::M4aByteSink {
        bool Write(const uint8_t*, size_t) override { return true; }
        bool WriteAt(uint64_t, const uint8_t*, size_t) override { return true; }
    } sink;
    constexpr uint32_t kRate = 44100;
    constexpr double kSeconds = 60.0;
    const std::vector<float> signal =
        HalvotraWindows::AacTest::MakeSignal("mix:180", kRate, 2, kSeconds);
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    const double before = Seconds(kernel) + Seconds(user);
    HalvotraWindows::M4aAacWriter writer(sink, kRate, 2, 128000);
    const size_t piece = kRate / 100;  // 10 ms, as capture delivers it
    const size_t frames = signal.size() / 2;
    for (size_t at = 0; at < frames; at += piece)
        writer.WriteSamples(signal.data() + at * 2, std::min(piece, frames - at));
    writer.Finish();
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    const double used = Seconds(kernel) + Seconds(user) - before;
    std::printf("encoder alone: %.2f %% of one core (%.3f s of CPU for %.0f s of audio)\n",
                used / kSeconds * 100.0, used, kSeconds);
}

}  // namespace

int wmain() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    const std::wstring path = std::wstring(temp) + L"halvotra-record-bench.m4a";
    CloseHandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    int status = 0;
    try {
        Media::Capture::MediaCapture capture;
        Media::Capture::MediaCaptureInitializationSettings settings;
        settings.StreamingCaptureMode(Media::Capture::StreamingCaptureMode::Audio);
        capture.InitializeAsync(settings).get();
        const auto profile = Media::MediaProperties::MediaEncodingProfile::CreateM4a(
            Media::MediaProperties::AudioEncodingQuality::Medium);
        const auto file = Storage::StorageFile::GetFileFromPathAsync(path).get();
        auto recording = capture.PrepareLowLagRecordToStorageFileAsync(profile, file).get();
        Phase("idle, recording prepared");
        recording.StartAsync().get();
        Phase("recording (44.1 kHz stereo AAC 128 kbit/s)");
        recording.PauseAsync(Media::Capture::MediaCapturePauseBehavior::RetainHardwareResources)
            .get();
        Phase("paused");
        recording.ResumeAsync().get();
        Phase("recording again after the resume");
        recording.StopAsync().get();
        recording.FinishAsync().get();
        capture.Close();
        EncoderShare();
    } catch (const winrt::hresult_error& e) {
        std::printf("recording failed: 0x%08lX %s\n", static_cast<unsigned long>(e.code()),
                    e.what());
        status = 1;
    } catch (...) {
        std::printf("recording failed\n");
        status = 1;
    }
    DeleteFileW(path.c_str());
    return status;
}
