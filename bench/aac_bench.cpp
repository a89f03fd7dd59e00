// Figures for the AAC encoder and M4A writer: encoding a minute of 48 kHz stereo at 128 kbit/s
// into a file, wall-clock and CPU time of the encoding thread, and the share of one core per
// second of audio. It also writes the same input as a 16-bit WAV file, for aac_bench.sh to time
// ffmpeg's AAC encoder on.
// Usage: aac_bench.exe OUT.m4a IN.wav [SECONDS] [RUNS]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/Text.h"
#include "codecs/M4aFile.h"
#include "testkit/AacTestSignals.h"
#include "testkit/M4aStdioSink.h"
#include "bench/BenchFigures.h"

using namespace HalvotraWindows;

using HalvotraWindows::Bench::Median;
using HalvotraWindows::Bench::Now;

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kChannels = 2;
constexpr uint32_t kBitRate = 128000;

double ThreadCpuSeconds() {
    FILETIME created;
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    const auto seconds = [](const FILETIME& t) {
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) /
               1e7;
    };
    return seconds(kernel) + seconds(user);
}

bool WriteWav(const char* path, const std::vector<float>& samples) {
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    const auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, file); };
    const auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, file); };
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::fwrite("RIFF", 1, 4, file);
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, file);
    u32(16);
    u16(1);  // PCM
    u16(kChannels);
    u32(kRate);
    u32(kRate * kChannels * 2);
    u16(kChannels * 2);
    u16(16);
    std::fwrite("data", 1, 4, file);
    u32(dataBytes);
    for (float x : samples) {
        const int16_t v = static_cast<int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767));
        std::fwrite(&v, 2, 1, file);
    }
    return std::fclose(file) == 0;
}

}  // namespace

int wmain(int argc, wchar_t** wideArgv) {
    // The paths are plain ASCII Z: paths made by aac_bench.sh.
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(WideToUtf8(wideArgv[i]));
    std::vector<char*> argvStorage;
    for (std::string& a : args) argvStorage.push_back(a.data());
    char** argv = argvStorage.data();
    if (argc < 3) {
        std::printf("usage: aac_bench.exe OUT.m4a IN.wav [SECONDS] [RUNS]\n");
        return 2;
    }
    const double seconds = argc > 3 ? std::atof(argv[3]) : 60.0;
    const int runs = argc > 4 ? std::atoi(argv[4]) : 3;
    const std::vector<float> signal = AacTest::MakeSignal("mix:180", kRate, kChannels, seconds);
    if (!WriteWav(argv[2], signal)) {
        std::printf("cannot write %s\n", argv[2]);
        return 1;
    }
    std::vector<double> walls;
    std::vector<double> cpus;
    for (int run = 0; run < runs; ++run) {
        AacTest::StdioSink sink(argv[1]);
        const double wall = Now();
        const double cpu = ThreadCpuSeconds();
        M4aAacWriter writer(sink, kRate, kChannels, kBitRate);
        // 10 ms pieces, as a capture callback delivers them.
        const size_t piece = kRate / 100;
        const size_t frames = signal.size() / kChannels;
        for (size_t at = 0; at < frames; at += piece) {
            writer.WriteSamples(signal.data() + at * kChannels, std::min(piece, frames - at));
        }
        if (!writer.Finish() || !sink.Close()) {
            std::printf("writing %s failed\n", argv[1]);
            return 1;
        }
        walls.push_back(Now() - wall);
        cpus.push_back(ThreadCpuSeconds() - cpu);
    }
    const double wall = *std::min_element(walls.begin(), walls.end());
    const double cpu = *std::min_element(cpus.begin(), cpus.end());
    std::printf("M4aAacWriter, %.0f s of 48 kHz stereo at 128 kbit/s (best of %d):\n", seconds,
                runs);
    std::printf("  wall %.3f s, thread CPU %.3f s, %.0fx real time, %.2f%% of one core\n", wall,
                cpu, seconds / wall, 100.0 * cpu / seconds);
    return 0;
}
