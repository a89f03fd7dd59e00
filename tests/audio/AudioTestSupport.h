#pragma once
// What the audio tests measure sound with: an independent decoder (Media Foundation's source
// reader), a listener on the default capture endpoint (plain WASAPI), and tone analysis over 50 ms
// windows, so that short dropouts on a loaded machine do not decide a result.
#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
// After the Media Foundation headers: audioclient.h pulls in ksmedia.h, whose types clash with
// those the Media Foundation headers bring when it comes first.
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "common/Handles.h"
#include "common/Text.h"
#include "testkit/FileBytes.h"

namespace HalvotraWindows::AudioTesting {

using Microsoft::WRL::ComPtr;

// A file of the audio tests' world folder (media files, the HTTP port file).
inline std::wstring WorldPath(const std::wstring& name) {
    const char* world = std::getenv("HALVOTRA_AUDIO_WORLD");
    return world ? Utf8ToWide(world) + L"\\" + name : std::wstring();
}

struct Decoded {
    GUID subtype{};  // the stream's format in the file
    uint32_t sampleRate = 0;
    std::vector<float> mono;  // decoded samples, channels averaged
    std::string failure;      // the step that failed, with its code
    double Seconds() const { return sampleRate ? double(mono.size()) / sampleRate : 0.0; }
};

// Decodes the first audio stream of a file to float samples; empty on failure.
inline Decoded DecodeFile(const std::wstring& path) {
    Decoded out;
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
    ComPtr<IMFSourceReader> reader;
    auto failed = [&out](const char* step, HRESULT hr) {
        if (SUCCEEDED(hr)) return false;
        char text[16];
        snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
        out.failure = std::string(step) + " " + text;
        return true;
    };
    if (failed("open", MFCreateSourceReaderFromURL(path.c_str(), nullptr, &reader))) return out;
    const DWORD stream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM);
    ComPtr<IMFMediaType> native;
    if (failed("native type", reader->GetNativeMediaType(stream, 0, &native))) return out;
    native->GetGUID(MF_MT_SUBTYPE, &out.subtype);
    ComPtr<IMFMediaType> wanted;
    MFCreateMediaType(&wanted);
    wanted->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    wanted->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
    if (failed("float output", reader->SetCurrentMediaType(stream, nullptr, wanted.Get())))
        return out;
    ComPtr<IMFMediaType> current;
    reader->GetCurrentMediaType(stream, &current);
    UINT32 channels = 0;
    current->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels);
    current->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &out.sampleRate);
    if (channels == 0) return out;
    for (;;) {
        DWORD flags = 0;
        ComPtr<IMFSample> sample;
        if (failed("read", reader->ReadSample(stream, 0, nullptr, &flags, nullptr, &sample))) break;
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) break;
        if (!sample) continue;
        ComPtr<IMFMediaBuffer> buffer;
        if (FAILED(sample->ConvertToContiguousBuffer(&buffer))) break;
        BYTE* data = nullptr;
        DWORD length = 0;
        buffer->Lock(&data, nullptr, &length);
        const auto* values = reinterpret_cast<const float*>(data);
        const size_t frames = length / sizeof(float) / channels;
        for (size_t i = 0; i < frames; ++i) {
            float sum = 0;
            for (UINT32 c = 0; c < channels; ++c) sum += values[i * channels + c];
            out.mono.push_back(sum / static_cast<float>(channels));
        }
        buffer->Unlock();
    }
    return out;
}

// Runs a helper program given by its Linux path with two arguments; its exit code, or -1 when it
// did not start or did not end within a minute.
inline long RunHelper(const std::string& helperUnixPath, const std::wstring& first,
                      const std::wstring& second) {
    std::wstring helper = L"Z:" + Utf8ToWide(helperUnixPath);
    std::replace(helper.begin(), helper.end(), L'/', L'\\');
    std::wstring command = L"\"" + helper + L"\" \"" + first + L"\" \"" + second + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(helper.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        return -1;
    }
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, 60'000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<long>(code);
}

// Decodes a file in a helper process (see audio_decode.cpp) given by its Linux path; a failure
// shows in the result's failure text.
inline Decoded DecodeInHelper(const std::string& helperUnixPath, const std::wstring& path) {
    Decoded out;
    const std::wstring result = path + L".decoded";
    if (RunHelper(helperUnixPath, path, result) == -1) {
        out.failure = "helper did not run";
        return out;
    }
    const std::string bytes = Testing::ReadFileBytes(result);
    DeleteFileW(result.c_str());
    if (bytes.starts_with("failed") || bytes.size() < 4) {
        out.failure = bytes.empty() ? "empty helper output" : bytes;
        return out;
    }
    std::memcpy(&out.sampleRate, bytes.data(), 4);
    out.mono.resize((bytes.size() - 4) / sizeof(float));
    std::memcpy(out.mono.data(), bytes.data() + 4, out.mono.size() * sizeof(float));
    return out;
}

// Power of one frequency in a block (Goertzel).
inline double PowerAt(const float* samples, size_t count, double rate, double frequency) {
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s0 = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / double(count * count);
}

// The strongest frequency between 50 Hz and 4 kHz, in 1 Hz steps.
inline double DominantFrequency(const float* samples, size_t count, double rate) {
    double best = 0, bestPower = -1;
    for (double f = 50; f <= 4000; f += 1.0) {
        const double power = PowerAt(samples, count, rate, f);
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

inline double Rms(const float* samples, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
    return count ? std::sqrt(sum / double(count)) : 0.0;
}

// Seconds, in whole 50 ms windows between from and to (in samples), in which the tone is heard:
// a level above silence, most of it at the tone's frequency.
inline double HeardSeconds(const std::vector<float>& mono, double rate, double frequency,
                           size_t from = 0, size_t to = SIZE_MAX) {
    const size_t window = static_cast<size_t>(rate / 20);
    to = std::min(to, mono.size());
    size_t heard = 0;
    for (size_t at = from; at + window <= to; at += window) {
        const float* block = mono.data() + at;
        const double rms = Rms(block, window);
        // A sine of amplitude a has power a^2/4 at its frequency in this measure, RMS^2 a^2/2.
        const double tonePower = PowerAt(block, window, rate, frequency);
        if (rms > 0.05 && tonePower * 2.0 > 0.5 * rms * rms) ++heard;
    }
    return double(heard) * 0.05;
}

// The performance counter in 100-nanosecond units, the time base of capture timestamps.
inline uint64_t Now100ns() {
    LARGE_INTEGER count{}, frequency{};
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<uint64_t>(count.QuadPart / double(frequency.QuadPart) * 1e7);
}

// Records the default capture endpoint (the sink monitor the test's PULSE_SOURCE names) on a
// thread of its own, as mono floats at the endpoint's rate. A monitor may hand its sound over in
// blocks well after it was played, and may start late, so every packet is placed by its capture
// timestamp (gaps become silence), positions are taken from the clock (FrameNow), and a position
// is read once the recording has caught up with it.
class Listener {
public:
    Listener() {
        m_thread = std::thread([this] { Run(); });
        while (!m_ready.load()) Sleep(10);
    }
    ~Listener() {
        m_stop = true;
        m_thread.join();
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool Ok() const { return m_ok.load(); }
    double Rate() const { return m_rate; }
    // The recording's frame for this moment.
    size_t FrameNow() const {
        return static_cast<size_t>(double(Now100ns() - m_origin) * m_rate / 1e7);
    }
    size_t Frames() const {
        std::lock_guard lock(m_mutex);
        return m_mono.size();
    }
    std::vector<float> Samples() const {
        std::lock_guard lock(m_mutex);
        return m_mono;
    }

private:
    void Run() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        Capture();
        m_ready = true;
        CoUninitialize();
    }
    void Capture() {
        ComPtr<IMMDeviceEnumerator> enumerator;
        ComPtr<IMMDevice> device;
        ComPtr<IAudioClient> client;
        ComPtr<IAudioCaptureClient> capture;
        UniqueCoTaskMem<WAVEFORMATEX> mixFormat;
        if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                    IID_PPV_ARGS(&enumerator))) ||
            FAILED(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, &device)) ||
            FAILED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, &client)) ||
            FAILED(client->GetMixFormat(mixFormat.Put()))) {
            return;
        }
        const WAVEFORMATEX* format = mixFormat.Get();
        // The mix format here is 32-bit float.
        const UINT32 channels = format->nChannels;
        m_rate = format->nSamplesPerSec;
        const bool isFloat = format->wBitsPerSample == 32;
        const HRESULT init =
            client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 20'000'000, 0, format, nullptr);
        if (FAILED(init) || !isFloat ||
            FAILED(client->GetService(__uuidof(IAudioCaptureClient), &capture)) ||
            FAILED(client->Start())) {
            return;
        }
        const uint64_t deadline = Now100ns() + 50'000'000;
        bool first = true;
        while (!m_stop.load()) {
            Sleep(5);
            UINT32 packet = 0;
            while (SUCCEEDED(capture->GetNextPacketSize(&packet)) && packet > 0) {
                BYTE* data = nullptr;
                UINT32 frames = 0;
                DWORD flags = 0;
                UINT64 time = 0;
                if (FAILED(capture->GetBuffer(&data, &frames, &flags, nullptr, &time))) break;
                if (first) {
                    m_origin = time;
                    first = false;
                    m_ok = true;
                    m_ready = true;
                }
                const auto* values = reinterpret_cast<const float*>(data);
                std::lock_guard lock(m_mutex);
                const auto at = static_cast<size_t>(double(time - m_origin) * m_rate / 1e7);
                // A gap of more than 5 ms is sound that never arrived.
                if (at > m_mono.size() + static_cast<size_t>(m_rate / 200)) m_mono.resize(at, 0.0f);
                for (UINT32 i = 0; i < frames; ++i) {
                    float sum = 0;
                    if (!(flags & AUDCLNT_BUFFERFLAGS_SILENT)) {
                        for (UINT32 c = 0; c < channels; ++c) sum += values[i * channels + c];
                    }
                    m_mono.push_back(sum / float(channels));
                }
                capture->ReleaseBuffer(frames);
            }
            if (first && Now100ns() > deadline) break;
        }
        client->Stop();
    }

    std::thread m_thread;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_ok{false};
    std::atomic<bool> m_stop{false};
    double m_rate = 48000;
    uint64_t m_origin = 0;
    mutable std::mutex m_mutex;
    std::vector<float> m_mono;
};

}  // namespace HalvotraWindows::AudioTesting
