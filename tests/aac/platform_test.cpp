// The platform's own reader (Media Foundation's source reader, the path the player takes) opens
// the files the writer makes: duration, format, and the decoded tone.
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/Handles.h"
#include "common/Text.h"
#include "codecs/M4aFile.h"
#include "testkit/AacTestSignals.h"
#include "testkit/M4aStdioSink.h"
#include "testkit/KvTestFiles.h"

namespace HalvotraWindows {
namespace {

using Microsoft::WRL::ComPtr;

class M4aPlatformTest : public testing::Test {
protected:
    void SetUp() override {
        // Started for the process and never shut down, as the program does: Wine's GStreamer
        // threads may still be winding down after MFShutdown and crash the process at exit.
        ASSERT_HRESULT_SUCCEEDED(MFStartup(MF_VERSION));
        folder = KvTesting::MakeTestFolder(L"aac");
    }
    void TearDown() override {
        for (const std::wstring& file : files) DeleteFileW(file.c_str());
        RemoveDirectoryW(folder.c_str());
    }
    std::wstring Encode(const char* name, uint32_t rate, uint32_t channels, uint32_t bitRate,
                        const std::string& signal, double seconds) {
        const std::wstring path = folder + L"\\" + Utf8ToWide(name);
        files.push_back(path);
        AacTest::StdioSink sink(WideToUtf8(path).c_str());
        EXPECT_TRUE(sink.IsOpen());
        M4aAacWriter writer(sink, rate, channels, bitRate);
        const std::vector<float> samples = AacTest::MakeSignal(signal, rate, channels, seconds);
        EXPECT_TRUE(writer.WriteSamples(samples.data(), samples.size() / channels));
        EXPECT_TRUE(writer.Finish());
        EXPECT_TRUE(sink.Close());
        return path;
    }

    std::wstring folder;
    std::vector<std::wstring> files;
};

struct Decoded {
    double seconds = 0;  // the source's duration
    uint32_t rate = 0;
    uint32_t channels = 0;
    std::vector<float> samples;
};

void Decode(const std::wstring& path, Decoded& out) {
    ComPtr<IMFSourceReader> reader;
    ASSERT_HRESULT_SUCCEEDED(MFCreateSourceReaderFromURL(path.c_str(), nullptr, &reader));
    UniquePropVariant duration;
    ASSERT_HRESULT_SUCCEEDED(reader->GetPresentationAttribute(
        static_cast<DWORD>(MF_SOURCE_READER_MEDIASOURCE), MF_PD_DURATION, duration.Put()));
    ASSERT_TRUE(duration);
    out.seconds = static_cast<double>(duration.Get()->uhVal.QuadPart) / 1e7;
    ComPtr<IMFMediaType> pcm;
    ASSERT_HRESULT_SUCCEEDED(MFCreateMediaType(&pcm));
    pcm->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    pcm->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
    const DWORD stream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM);
    ASSERT_HRESULT_SUCCEEDED(reader->SetCurrentMediaType(stream, nullptr, pcm.Get()));
    ComPtr<IMFMediaType> actual;
    ASSERT_HRESULT_SUCCEEDED(reader->GetCurrentMediaType(stream, &actual));
    actual->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &out.rate);
    actual->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &out.channels);
    for (;;) {
        DWORD flags = 0;
        ComPtr<IMFSample> sample;
        ASSERT_HRESULT_SUCCEEDED(reader->ReadSample(stream, 0, nullptr, &flags, nullptr, &sample));
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) break;
        if (!sample) continue;
        ComPtr<IMFMediaBuffer> buffer;
        ASSERT_HRESULT_SUCCEEDED(sample->ConvertToContiguousBuffer(&buffer));
        BYTE* data = nullptr;
        DWORD length = 0;
        ASSERT_HRESULT_SUCCEEDED(buffer->Lock(&data, nullptr, &length));
        const float* floats = reinterpret_cast<const float*>(data);
        out.samples.insert(out.samples.end(), floats, floats + length / sizeof(float));
        buffer->Unlock();
    }
}

TEST_F(M4aPlatformTest, SourceReaderDecodesTheTone) {
    struct Case {
        const char* name;
        uint32_t rate;
        uint32_t channels;
        uint32_t bitRate;
        double frequency;
    };
    const Case cases[] = {{"stereo.m4a", 44100, 2, 128000, 440},
                          {"mono.m4a", 16000, 1, 24000, 1000},
                          {"stereo16.m4a", 16000, 2, 48000, 1000},
                          {"mono48.m4a", 48000, 1, 64000, 1000}};
    for (const Case& c : cases) {
        const std::wstring path = Encode(c.name, c.rate, c.channels, c.bitRate,
                                         "tone:" + std::to_string(c.frequency), 2.0);
        Decoded decoded;
        Decode(path, decoded);
        ASSERT_FALSE(HasFatalFailure()) << c.name;
        EXPECT_NEAR(decoded.seconds, 2.0, 2048.0 / c.rate) << c.name;
        ASSERT_EQ(decoded.rate, c.rate) << c.name;
        ASSERT_EQ(decoded.channels, c.channels) << c.name;
        const size_t frames = decoded.samples.size() / c.channels;
        // Two seconds, give or take two frames: Wine's GStreamer-backed reader ends up to 2048
        // samples early (files from ffmpeg's own encoder too), a reader that ignores the edit
        // list plays the 1024-sample delay and the padding of the last frame.
        EXPECT_GE(frames, 2 * c.rate - 2048) << c.name;
        EXPECT_LE(frames, 2 * c.rate + 2048) << c.name;
        for (uint32_t ch = 0; ch < c.channels; ++ch) {
            const double wanted = AacTest::ToneFrequency(c.frequency, ch);
            EXPECT_NEAR(AacTest::DominantFrequency(decoded.samples, c.channels, ch, c.rate), wanted,
                        0.03 * wanted)
                << c.name;
            const double rms =
                AacTest::Rms(decoded.samples, c.channels, ch, frames / 4, frames / 2);
            EXPECT_NEAR(20 * std::log10(rms / (0.5 / std::sqrt(2.0))), 0.0, 3.0) << c.name;
        }
    }
}

}  // namespace
}  // namespace HalvotraWindows
