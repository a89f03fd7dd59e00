// The Windows half of decode_check.sh: encodes test signals into M4A files and judges what
// ffmpeg decoded from them. Commands, any number in one run:
//   encode OUT.m4a RATE CHANNELS BITRATE SIGNAL SECONDS   (SIGNAL as in AacTestSignals.h)
//   check RAW.f32 RATE CHANNELS FREQUENCY AMPLITUDE       (interleaved float32 little-endian,
//                                                          the "tone:FREQUENCY" signal)
// Exits 1 at the first failure, with the reason on stdout.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/M4aFile.h"
#include "testkit/AacTestSignals.h"
#include "testkit/M4aStdioSink.h"

using namespace HalvotraWindows;

namespace {

bool Encode(char** a) {
    const uint32_t rate = std::atoi(a[1]);
    const uint32_t channels = std::atoi(a[2]);
    const std::vector<float> signal = AacTest::MakeSignal(a[4], rate, channels, std::atof(a[5]));
    AacTest::StdioSink sink(a[0]);
    if (!sink.IsOpen()) {
        std::printf("cannot create %s\n", a[0]);
        return false;
    }
    M4aAacWriter writer(sink, rate, channels, std::atoi(a[3]));
    // In uneven pieces, as a capture callback delivers them.
    const size_t frames = signal.size() / channels;
    for (size_t at = 0, piece = 441; at < frames; at += piece, piece = piece == 441 ? 960 : 441) {
        const size_t take = std::min(piece, frames - at);
        if (!writer.WriteSamples(signal.data() + at * channels, take)) {
            std::printf("%s: write failed\n", a[0]);
            return false;
        }
    }
    if (!writer.Finish() || !sink.Close()) {
        std::printf("%s: finish failed\n", a[0]);
        return false;
    }
    return true;
}

bool Check(char** a) {
    const uint32_t rate = std::atoi(a[1]);
    const uint32_t channels = std::atoi(a[2]);
    const double frequency = std::atof(a[3]);
    const double amplitude = std::atof(a[4]);
    std::FILE* file = std::fopen(a[0], "rb");
    if (!file) {
        std::printf("cannot open %s\n", a[0]);
        return false;
    }
    std::vector<float> samples;
    float buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, sizeof(float), 4096, file)) > 0) {
        samples.insert(samples.end(), buffer, buffer + got);
    }
    std::fclose(file);
    const size_t frames = samples.size() / channels;
    if (frames < rate / 2) {
        std::printf("%s: only %zu frames decoded\n", a[0], frames);
        return false;
    }
    for (uint32_t c = 0; c < channels; ++c) {
        const double wanted = AacTest::ToneFrequency(frequency, c);
        const double found = AacTest::DominantFrequency(samples, channels, c, rate);
        // Level away from the ends, where the tone starts and stops.
        const double rms = AacTest::Rms(samples, channels, c, frames / 10, frames * 9 / 10);
        const double levelDb = 20 * std::log10(rms / (amplitude / std::sqrt(2.0)));
        std::printf("%s channel %u: %.2f Hz, level %+.2f dB\n", a[0], c, found, levelDb);
        if (std::fabs(found - wanted) > 0.03 * wanted || std::fabs(levelDb) > 3.0) {
            std::printf("%s: wanted %.2f Hz at 0 dB\n", a[0], wanted);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc;) {
        const std::string command = argv[i];
        if (command == "encode" && i + 7 <= argc) {
            if (!Encode(argv + i + 1)) return 1;
            i += 7;
        } else if (command == "check" && i + 6 <= argc) {
            if (!Check(argv + i + 1)) return 1;
            i += 6;
        } else {
            std::printf("usage: see aac_tool.cpp\n");
            return 2;
        }
    }
    return 0;
}
