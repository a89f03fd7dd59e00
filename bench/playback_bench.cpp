// What playing many clips costs the process: thread count and working set before, during and
// after a run of clips, through several ways of playing the same file, so that the program's share
// can be told from the platform's:
//   session  a plain Media Foundation media session loop: resolve the source, build the audio
//            topology (the streaming audio renderer), start, wait for the end (or pause), close,
//            wait for the closed event, shut the source and the session down; one session a clip
//   reused   one media session for every clip, each clip's topology replacing the last one's
//   reader   a plain source reader decoding, fed on this thread to a WASAPI render client
//   player   the program's MediaPlayer stand-in, as the audio module drives it
//   module   RNWinAudio.startPlayback / stopPlayback through the test runtime
// Usage: playback_bench MODE FILE [CLIPS] [end|stop] [IDLE_SECONDS]
//   end: each clip plays to its end; stop: each clip is stopped after 1.2 s.
// Run through bench/playback_bench.sh, which starts a private sound server.
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench/BenchFigures.h"
#include "common/ComObject.h"
#include "common/Handles.h"
#include "common/Text.h"
#include "platform/winrt/media/MediaPlayback.h"
#include "platform/winrt/storage/StorageFile.h"
#include "testkit/ProcessFigures.h"
#include "testkit/TestRuntime.h"

using namespace HalvotraWindows;
using Microsoft::WRL::ComPtr;
using Testing::ThreadCount;
using Testing::WorkingSetMiB;

namespace {

// Prints one aligned line with the label, the process's thread count and its working set, then
// flushes so the figures show up at once when piped.
void Report(const char* when) {
    std::printf("%-16s threads %3d  working set %6.1f MiB\n", when, ThreadCount(), WorkingSetMiB());
    std::fflush(stdout);
}

// Returns true, after printing the step name and the HRESULT in hex, only when hr is a failure
// code; callers write "if (Failed(...)) return false".
bool Failed(const char* step, HRESULT hr) {
    if (SUCCEEDED(hr)) return false;
    std::fprintf(stderr, "%s failed: 0x%08lX\n", step, static_cast<unsigned long>(hr));
    return true;
}

// ---- Media sessions ----

class Events final : public ComObject<IMFAsyncCallback> {
public:
    // The session pointer is kept raw; every caller keeps the session alive, through its own
    // ComPtr, for as long as this object is in use.
    explicit Events(IMFMediaSession* session) : m_session(session) {}
    STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    // Handles one session event and then asks for the next one. Each wait handle is manual-reset,
    // so once it is set it stays signalled until a caller resets it.
    STDMETHODIMP Invoke(IMFAsyncResult* result) override {
        ComPtr<IMFMediaEvent> event;
        MediaEventType type = MEUnknown;
        // If an event cannot be fetched or read, this is treated as closed, so that a waiter on
        // Closed wakes up; the loop is not re-armed.
        if (FAILED(m_session->EndGetEvent(result, &event)) || FAILED(event->GetType(&type))) {
            SetEvent(Closed());
            return S_OK;
        }
        if (type == MESessionEnded) SetEvent(Ended());
        UINT32 topologyStatus = 0;
        // Ready is set only for a topology status event whose status is MF_TOPOSTATUS_READY, not
        // for the other topology stages.
        if (type == MESessionTopologyStatus &&
            SUCCEEDED(event->GetUINT32(MF_EVENT_TOPOLOGY_STATUS, &topologyStatus)) &&
            topologyStatus == MF_TOPOSTATUS_READY)
            SetEvent(Ready());
        // Closed is the last event this loop takes: it returns without calling BeginGetEvent
        // again.
        if (type == MESessionClosed) {
            SetEvent(Closed());
            return S_OK;
        }
        // Re-arming here is what keeps the events coming; without it, only the first event would
        // ever reach Invoke.
        m_session->BeginGetEvent(this, nullptr);
        return S_OK;
    }
    HANDLE Ended() const { return m_ended.Get(); }
    HANDLE Closed() const { return m_closed.Get(); }
    HANDLE Ready() const { return m_ready.Get(); }

private:
    IMFMediaSession* m_session;  // not owned: the session holds this object while it waits
    // Created manual-reset and unsignalled (TRUE, FALSE).
    const UniqueKernelHandle m_ended{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    const UniqueKernelHandle m_closed{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    const UniqueKernelHandle m_ready{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

// The caller holds the source as well as the topology, because the source has to be shut down once
// its session is finished with it.
struct Opened {
    ComPtr<IMFMediaSource> source;
    ComPtr<IMFTopology> topology;
};

// Resolves the file into a media source and builds a two-node topology that connects stream
// descriptor 0 to an audio renderer activation object. Stream 0 is used whatever its selected flag
// says, and most of the calls after resolving go unchecked.
bool Open(const std::wstring& path, Opened& out) {
    ComPtr<IMFByteStream> stream;
    if (Failed("file", MFCreateFile(MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST,
                                    MF_FILEFLAGS_NONE, path.c_str(), &stream)))
        return false;
    ComPtr<IMFSourceResolver> resolver;
    MFCreateSourceResolver(&resolver);
    MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
    ComPtr<IUnknown> object;
    if (Failed("resolve",
               resolver->CreateObjectFromByteStream(
                   stream.Get(), path.c_str(), MF_RESOLUTION_MEDIASOURCE, nullptr, &type, &object)))
        return false;
    object.As(&out.source);
    ComPtr<IMFPresentationDescriptor> descriptor;
    out.source->CreatePresentationDescriptor(&descriptor);
    MFCreateTopology(&out.topology);
    BOOL selected = FALSE;
    ComPtr<IMFStreamDescriptor> streamDescriptor;
    descriptor->GetStreamDescriptorByIndex(0, &selected, &streamDescriptor);
    ComPtr<IMFTopologyNode> sourceNode, outputNode;
    MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, &sourceNode);
    sourceNode->SetUnknown(MF_TOPONODE_SOURCE, out.source.Get());
    sourceNode->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, descriptor.Get());
    sourceNode->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, streamDescriptor.Get());
    out.topology->AddNode(sourceNode.Get());
    ComPtr<IMFActivate> renderer;
    // The output node holds an activation object rather than a renderer; the renderer itself is
    // created when the session resolves the topology.
    MFCreateAudioRendererActivate(&renderer);
    MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, &outputNode);
    outputNode->SetObject(renderer.Get());
    out.topology->AddNode(outputNode.Get());
    sourceNode->ConnectOutput(0, outputNode.Get(), 0);
    return true;
}

// One clip on a fresh session, in this order: set the topology, arm the events, start, wait, pause
// if the clip has not ended, close, wait up to 5 s for the closed event, then shut down the source
// and then the session. In stop mode it always reports success; in end mode it reports success
// only if the end arrived within 20 s.
bool SessionClip(const std::wstring& path, bool toEnd) {
    Opened opened;
    if (!Open(path, opened)) return false;
    ComPtr<IMFMediaSession> session;
    MFCreateMediaSession(nullptr, &session);
    session->SetTopology(0, opened.topology.Get());
    const ComPtr<Events> events = MakeComObject<Events>(session.Get());
    session->BeginGetEvent(events.Get(), nullptr);
    PROPVARIANT start;
    PropVariantInit(&start);
    // An empty PROPVARIANT with GUID_NULL starts playback from the current position.
    session->Start(&GUID_NULL, &start);
    // A result of 0 is WAIT_OBJECT_0, meaning the ended event was signalled before the timeout (20
    // s in end mode, 1.2 s in stop mode).
    const bool ended = WaitForSingleObject(events->Ended(), toEnd ? 20'000 : 1'200) == 0;
    if (!ended) session->Pause();
    session->Close();
    WaitForSingleObject(events->Closed(), 5'000);
    opened.source->Shutdown();
    session->Shutdown();
    return !toEnd || ended;
}

// One session for every clip: each clip's topology replaces the last one's.
class ReusedSession {
public:
    // Creates the single session and starts its event loop; every later clip uses this one
    // session.
    ReusedSession() {
        MFCreateMediaSession(nullptr, &m_session);
        m_events = MakeComObject<Events>(m_session.Get());
        m_session->BeginGetEvent(m_events.Get(), nullptr);
    }
    // Closes the session and waits up to 5 s for the closed event before shutting it down.
    ~ReusedSession() {
        m_session->Close();
        WaitForSingleObject(m_events->Closed(), 5'000);
        m_session->Shutdown();
    }
    bool Clip(const std::wstring& path, bool toEnd) {
        Opened opened;
        if (!Open(path, opened)) return false;
        // Both events have to be reset here, because as manual-reset handles they would still be
        // signalled from the previous clip.
        ResetEvent(m_events->Ended());
        ResetEvent(m_events->Ready());
        // The IMMEDIATE flag replaces whatever topology is current; Start is only called after
        // Ready arrives, or after 5 s if it never does.
        m_session->SetTopology(MFSESSION_SETTOPOLOGY_IMMEDIATE, opened.topology.Get());
        WaitForSingleObject(m_events->Ready(), 5'000);
        PROPVARIANT start;
        PropVariantInit(&start);
        m_session->Start(&GUID_NULL, &start);
        const bool ended = WaitForSingleObject(m_events->Ended(), toEnd ? 20'000 : 1'200) == 0;
        // The session is stopped and kept rather than closed, and queued topologies are cleared,
        // so the next clip can set its own topology on it.
        if (!ended) m_session->Stop();
        m_session->ClearTopologies();
        // Each clip's source is shut down here, while the session itself lives on.
        opened.source->Shutdown();
        return !toEnd || ended;
    }

private:
    ComPtr<IMFMediaSession> m_session;
    ComPtr<Events> m_events;
};

// The source reader decoding, and a plain WASAPI render loop on this thread playing it.
bool ReaderClip(const std::wstring& path, bool toEnd) {
    // Decodes the file with a source reader and plays it through a shared-mode WASAPI client on
    // this thread. Decoded bytes queue in pending until the device has room for whole frames.
    ComPtr<IMFByteStream> stream;
    if (Failed("file", MFCreateFile(MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST,
                                    MF_FILEFLAGS_NONE, path.c_str(), &stream)))
        return false;
    ComPtr<IMFSourceReader> reader;
    if (Failed("reader", MFCreateSourceReaderFromByteStream(stream.Get(), nullptr, &reader)))
        return false;
    const DWORD audio = static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM);
    ComPtr<IMFMediaType> wanted;
    MFCreateMediaType(&wanted);
    // Only the major type and the subtype are requested; the reader fills in the rest of the
    // format. If float output is refused, PCM is tried instead.
    wanted->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    wanted->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
    if (FAILED(reader->SetCurrentMediaType(audio, nullptr, wanted.Get()))) {
        wanted->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
        if (Failed("pcm", reader->SetCurrentMediaType(audio, nullptr, wanted.Get()))) return false;
    }
    ComPtr<IMFMediaType> current;
    reader->GetCurrentMediaType(audio, &current);
    UniqueCoTaskMem<WAVEFORMATEX> format;
    UINT32 size = 0;
    if (Failed("format", MFCreateWaveFormatExFromMFMediaType(current.Get(), format.Put(), &size)))
        return false;
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDevice> device;
    ComPtr<IAudioClient> client;
    ComPtr<IAudioRenderClient> render;
    CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(&enumerator));
    enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device);
    device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, &client);
    const UniqueKernelHandle ready(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    // Shared, event-driven mode, in which the engine converts the file's format to its mix format.
    // The buffer duration of 2,000,000 units of 100 ns is 200 ms.
    if (Failed("init", client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                          AUDCLNT_STREAMFLAGS_EVENTCALLBACK |
                                              AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                                              AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                                          2'000'000, 0, format.Get(), nullptr)))
        return false;
    // The bytes per frame, for example 8 for stereo 32-bit float (2 channels x 4 bytes).
    const UINT32 frameBytes = format.Get()->nBlockAlign;
    client->SetEventHandle(ready.Get());
    client->GetService(IID_PPV_ARGS(&render));
    UINT32 bufferFrames = 0;
    client->GetBufferSize(&bufferFrames);
    std::string pending;
    bool endOfStream = false, started = false;
    // The same time limits as the other modes: 20 s to reach the end, or 1.2 s before stopping.
    const ULONGLONG deadline = GetTickCount64() + (toEnd ? 20'000 : 1'200);
    while (GetTickCount64() < deadline) {
        // Keeps decoding until pending holds at least one full device buffer or the stream has
        // ended; a failed read is treated as the end.
        while (!endOfStream && pending.size() < size_t(bufferFrames) * frameBytes) {
            DWORD flags = 0;
            ComPtr<IMFSample> sample;
            if (FAILED(reader->ReadSample(audio, 0, nullptr, &flags, nullptr, &sample)) ||
                (flags & MF_SOURCE_READERF_ENDOFSTREAM)) {
                endOfStream = true;
                break;
            }
            // A read that succeeds may still carry no sample; it is skipped and the next one is
            // read.
            if (!sample) continue;
            ComPtr<IMFMediaBuffer> buffer;
            sample->ConvertToContiguousBuffer(&buffer);
            BYTE* data = nullptr;
            DWORD length = 0;
            buffer->Lock(&data, nullptr, &length);
            pending.append(reinterpret_cast<const char*>(data), length);
            buffer->Unlock();
        }
        UINT32 padding = 0;
        client->GetCurrentPadding(&padding);
        // The free space in frames, for example a 9600-frame buffer with 4000 frames of padding
        // leaves 5600.
        const UINT32 room = bufferFrames - padding;
        // Only whole frames are copied; any partial frame at the tail of pending waits for more
        // data.
        const UINT32 frames = std::min<UINT32>(room, UINT32(pending.size() / frameBytes));
        if (frames > 0) {
            BYTE* out = nullptr;
            if (SUCCEEDED(render->GetBuffer(frames, &out))) {
                std::memcpy(out, pending.data(), size_t(frames) * frameBytes);
                render->ReleaseBuffer(frames, 0);
                pending.erase(0, size_t(frames) * frameBytes);
            }
        }
        // The client starts only after the first write, so the device begins with data queued.
        if (!started) {
            client->Start();
            started = true;
        }
        // The loop ends only when decoding is finished, every byte has been handed over, and the
        // device has played out its padding.
        if (endOfStream && pending.empty() && padding == 0) break;
        // Waits for the client's buffer event, but no longer than 100 ms, so the deadline is still
        // checked regularly.
        WaitForSingleObject(ready.Get(), 100);
    }
    client->Stop();
    return !toEnd || endOfStream;
}

// ---- Our player ----

bool PlayerClip(const std::wstring& path, bool toEnd) {
    using namespace winrt::Windows;
    // A manual-reset event that the MediaEnded handler signals; the handler captures only the raw
    // handle.
    const UniqueKernelHandle ended(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Media::Playback::MediaPlayer player;
    // This blocks on the asynchronous file lookup before setting the source.
    player.Source(Media::Core::MediaSource::CreateFromStorageFile(
        Storage::StorageFile::GetFileFromPathAsync(path).get()));
    const HANDLE signal = ended.Get();
    const auto token = player.MediaEnded([signal](const auto&, auto*) {
        SetEvent(signal);
        return 0;
    });
    player.Play();
    const bool done = WaitForSingleObject(signal, toEnd ? 20'000 : 1'200) == 0;
    // The handler is removed before Pause and Close; any exception from those two calls is
    // ignored, so the result depends only on whether the clip ended.
    player.MediaEnded(token);
    try {
        player.Pause();
        player.Close();
    } catch (...) {
    }
    return !toEnd || done;
}

// ---- The module ----

bool ModuleClip(Testing::TestRuntime& rt, const std::wstring& path, bool toEnd) {
    using namespace std::chrono_literals;
    // Clearing the recorded events keeps an earlier clip's "stopped" event from satisfying this
    // clip's wait.
    rt.ClearEvents();
    if (!rt.CallPromise("RNWinAudio", "startPlayback", {WideToUtf8(path)}).resolved) return false;
    if (!toEnd) {
        // In stop mode, the runtime is pumped for 1.2 s and then stopPlayback is called; the clip
        // succeeds if that promise resolves.
        Testing::PumpFor(1200ms);
        return rt.CallPromise("RNWinAudio", "stopPlayback").resolved;
    }
    // In end mode, the clip succeeds once any recorded playerStateChanged event carries state
    // "stopped", within 20 s.
    return Testing::PumpUntil(
        [&] {
            for (const auto& e : rt.Events()) {
                if (e.name == "playerStateChanged" && e.argument.value("state", "") == "stopped")
                    return true;
            }
            return false;
        },
        20s);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(
            stderr,
            "usage: playback_bench session|reused|reader|player|module FILE [CLIPS] [end|stop] "
            "[IDLE_SECONDS]\n");
        return 2;
    }
    const std::wstring mode = argv[1];
    const std::wstring path = argv[2];
    // Defaults: 30 clips, end mode (any fourth argument other than "stop" also means end mode),
    // and 20 idle seconds.
    const int clips = argc > 3 ? _wtoi(argv[3]) : 30;
    const bool toEnd = argc > 4 ? std::wstring(argv[4]) != L"stop" : true;
    const int idle = argc > 5 ? _wtoi(argv[5]) : 20;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
    std::printf("%ls, %d clips %s, load %s\n", mode.c_str(), clips,
                toEnd ? "played to the end" : "stopped after 1.2 s", Bench::LoadAverage().c_str());
    // The reused session is created lazily on the first clip. The test runtime exists only in
    // module mode, where addListener makes it record playerStateChanged events.
    std::unique_ptr<ReusedSession> reused;
    std::unique_ptr<Testing::TestRuntime> rt;
    if (mode == L"module") {
        rt = std::make_unique<Testing::TestRuntime>();
        rt->Call("RNWinAudio", "addListener", Testing::json::array({"playerStateChanged"}));
    }
    Report("start");
    for (int i = 1; i <= clips; ++i) {
        bool ok = false;
        // An exception during a clip leaves ok false, so the run stops at the first clip that
        // fails, with exit code 1.
        try {
            if (mode == L"session") {
                ok = SessionClip(path, toEnd);
            } else if (mode == L"reused") {
                if (!reused) reused = std::make_unique<ReusedSession>();
                ok = reused->Clip(path, toEnd);
            } else if (mode == L"reader") {
                ok = ReaderClip(path, toEnd);
            } else if (mode == L"player") {
                ok = PlayerClip(path, toEnd);
            } else if (mode == L"module") {
                ok = ModuleClip(*rt, path, toEnd);
            } else {
                std::fprintf(stderr, "unknown mode\n");
                return 2;
            }
        } catch (...) {
        }
        if (!ok) {
            std::fprintf(stderr, "clip %d did not play\n", i);
            return 1;
        }
        // Reports after every tenth clip and after the last one, for example at 10, 20 and 25 for
        // 25 clips.
        if (i % 10 == 0 || i == clips) {
            char label[32];
            std::snprintf(label, sizeof label, "after %d", i);
            Report(label);
        }
    }
    // Reports every 5 s while idle, for example at 5, 10, 15 and 20 s when idle is 20; an idle
    // value below 5 gives no idle reports.
    for (int waited = 5; waited <= idle; waited += 5) {
        Sleep(5000);
        char label[32];
        std::snprintf(label, sizeof label, "idle %d s", waited);
        Report(label);
    }
    return 0;
}
