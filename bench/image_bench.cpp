// Figures for the image module: compress of a large photo through the whole module path (file,
// WIC decoding with streamed area averaging, our JPEG encoder, the output file), with the process's
// peak memory; and the JPEG encoder alone on a 12-megapixel buffer, one thread and all threads.
// Usage: image_bench compress PHOTO.jpg MAX_SIDE QUALITY RUNS
//        image_bench encode IMAGE.ppm QUALITY RUNS
//        image_bench together IMAGE MAX_SIDE CALLS   (that many compress calls at once)
#include <windows.h>
#include <objbase.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Text.h"
#include "modules/media/ImageThumbModule.h"
#include "codecs/JpegEncoder.h"
#include "bench/BenchFigures.h"
#include "testkit/ProcessFigures.h"

using namespace HalvotraWindows;
using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueArray;

using HalvotraWindows::Bench::Median;
using HalvotraWindows::Bench::Now;
using HalvotraWindows::Testing::MemoryCounters;
using HalvotraWindows::Testing::MiB;

namespace {

// Runs compress RUNS times on one module instance, one call at a time. Each call is waited on by
// polling an atomic state (0 pending, 1 resolved, 2 rejected), which the promise callbacks set.
// The memory counters are read once before the first run, so the peak figures cover every run
// together.
int Compress(const std::wstring& photo, double maxSide, double quality, int runs) {
    RNWinImageThumb module;
    const std::string uri = WideToUtf8(photo);
    std::vector<double> seconds;
    const PROCESS_MEMORY_COUNTERS before = MemoryCounters();
    for (int i = 0; i < runs; ++i) {
        std::atomic<int> state{0};
        std::string result;
        const double start = Now();
        module.compress(
            uri, maxSide, maxSide, quality,
            Microsoft::ReactNative::ReactPromise<std::string>(
                [&](const JSValue& value) {
                    // The resolved value can arrive either as an array whose first element is the
                    // output URI or as a bare string; both forms are accepted.
                    const auto* array = value.TryGetArray();
                    result = array && !array->empty() ? (*array)[0].AsString() : value.AsString();
                    // The state is stored after result is written, so once the polling loop sees a
                    // nonzero state, result already holds the URI.
                    state = 1;
                },
                [&](const JSValue& error) {
                    const auto* array = error.TryGetArray();
                    // A rejection is read the same way: the first array element if there is one,
                    // otherwise the value itself, and then its "message" field.
                    const JSValue& record = array && !array->empty() ? (*array)[0] : error;
                    result = record["message"].AsString();
                    state = 2;
                }));
        while (state == 0) Sleep(1);
        seconds.push_back(Now() - start);
        // The first refusal ends the bench with exit code 1, reporting how long that call took and
        // the peak memory at that point.
        if (state != 1) {
            // A refused file: how long the refusal took and what it cost.
            const PROCESS_MEMORY_COUNTERS after = MemoryCounters();
            std::printf("rejected \"%s\" after %.1f ms; peak working set %.1f MiB (%.1f before)\n",
                        result.c_str(), seconds.back() * 1000, MiB(after.PeakWorkingSetSize),
                        MiB(before.PeakWorkingSetSize));
            return 1;
        }
        // Only the last run's output URI is printed, although every run's file is deleted.
        if (i + 1 == runs) std::printf("output %s\n", result.c_str());
        // "file:///C:/..." back to the path of the file just written, which the bench removes.
        std::wstring written = Utf8ToWide(result.substr(std::string("file:///").size()));
        std::replace(written.begin(), written.end(), L'/', L'\\');
        DeleteFileW(written.c_str());
    }
    const PROCESS_MEMORY_COUNTERS after = MemoryCounters();
    // The first run is printed separately from the median, so a slower first call stays visible
    // rather than being absorbed into it.
    std::printf("compress %.0f px q%.2f: median %.1f ms, first %.1f ms (%d runs)\n", maxSide,
                quality, Median(seconds) * 1000, seconds.front() * 1000, runs);
    std::printf("peak working set %.1f MiB (%.1f MiB before), peak commit %.1f MiB (%.1f before)\n",
                MiB(after.PeakWorkingSetSize), MiB(before.PeakWorkingSetSize),
                MiB(after.PeakPagefileUsage), MiB(before.PeakPagefileUsage));
    return 0;
}

// calls compress calls of one image started at once, as JavaScript may start them: how long until
// the last settles, how many were refused, and the process's peak memory.
int Together(const std::wstring& image, double maxSide, int calls) {
    // Every call is started before any wait, so they overlap. Each callback writes only its own
    // slot in results, and results is sized up front so that those slots never move.
    RNWinImageThumb module;
    const std::string uri = WideToUtf8(image);
    std::atomic<int> settled{0}, refused{0};
    std::vector<std::string> results(static_cast<size_t>(calls));
    const PROCESS_MEMORY_COUNTERS before = MemoryCounters();
    const double start = Now();
    for (int i = 0; i < calls; ++i) {
        std::string& result = results[static_cast<size_t>(i)];
        module.compress(
            uri, maxSide, maxSide, 0.8,
            Microsoft::ReactNative::ReactPromise<std::string>(
                [&](const JSValue& value) {
                    const auto* array = value.TryGetArray();
                    result = array && !array->empty() ? (*array)[0].AsString() : value.AsString();
                    // The settled count is raised after result has been written, so the wait loop
                    // below cannot finish before the slot is filled.
                    ++settled;
                },
                [&](const JSValue& error) {
                    const auto* array = error.TryGetArray();
                    const JSValue& record = array && !array->empty() ? (*array)[0] : error;
                    // Refused entries get a "rejected " prefix, which keeps them from matching the
                    // file URI test used in the cleanup loop.
                    result = "rejected " + record["message"].AsString();
                    ++refused;
                    ++settled;
                }));
    }
    while (settled < calls) Sleep(1);
    const double seconds = Now() - start;
    const PROCESS_MEMORY_COUNTERS after = MemoryCounters();
    for (const std::string& result : results) {
        if (result.rfind("file:///", 0) != 0) continue;
        std::wstring written = Utf8ToWide(result.substr(std::string("file:///").size()));
        std::replace(written.begin(), written.end(), L'/', L'\\');
        DeleteFileW(written.c_str());
    }
    std::printf("%d calls at once: all settled after %.1f ms, %d refused%s%s\n", calls,
                seconds * 1000, refused.load(), refused ? ": " : "",
                refused ? results.front().c_str() : "");
    std::printf("peak working set %.1f MiB (%.1f MiB before), peak commit %.1f MiB (%.1f before)\n",
                MiB(after.PeakWorkingSetSize), MiB(before.PeakWorkingSetSize),
                MiB(after.PeakPagefileUsage), MiB(before.PeakPagefileUsage));
    return 0;
}

// Reads a binary 8-bit PPM, converts it to opaque BGRA, then times EncodeJpeg RUNS times with one
// worker and RUNS times with all workers.
int Encode(const std::wstring& ppm, int quality, int runs) {
    std::ifstream in(std::filesystem::path(ppm), std::ios::binary);
    std::string magic;
    unsigned width = 0, height = 0, maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    // Consumes the single whitespace byte after the max value; without it, the first pixel byte
    // read would be that whitespace.
    in.get();
    if (magic != "P6" || maxValue != 255 || !width || !height) {
        std::fprintf(stderr, "not a binary 8-bit PPM\n");
        return 1;
    }
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
    // Each RGB triple becomes BGRA with alpha 255, for example bytes 10,20,30 become 30,20,10,255.
    for (size_t i = 0, j = 0; i < rgb.size(); i += 3, j += 4) {
        bgra[j] = rgb[i + 2];
        bgra[j + 1] = rgb[i + 1];
        bgra[j + 2] = rgb[i];
        bgra[j + 3] = 255;
    }
    // For example, a 4000x3000 image gives 12.0 megapixels, and that figure is divided by the
    // median seconds to get MP/s.
    const double megapixels = static_cast<double>(width) * height / 1e6;
    // A worker count of 1 is labelled "1 thread"; a count of 0 is labelled "all threads".
    for (const unsigned workers : {1u, 0u}) {
        std::vector<double> seconds;
        size_t bytes = 0;
        for (int i = 0; i < runs; ++i) {
            const double start = Now();
            // The row stride is width times 4 bytes; bytes keeps the size from the last run only.
            bytes = EncodeJpeg(bgra.data(), width, height, width * 4, quality, workers).size();
            seconds.push_back(Now() - start);
        }
        const double median = Median(seconds);
        std::printf("encode %ux%u q%d %s: median %.1f ms, %.1f MP/s, %zu bytes\n", width, height,
                    quality, workers == 1 ? "1 thread" : "all threads", median * 1000,
                    megapixels / median, bytes);
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // COM is set up for the multithreaded apartment once for the whole process, before any mode
    // runs.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    // Each mode needs its exact argument count; anything else prints the usage text and returns 2.
    // Compress passes MAX_SIDE as both the width limit and the height limit.
    if (mode == L"compress" && argc == 6) {
        return Compress(argv[2], _wtof(argv[3]), _wtof(argv[4]), _wtoi(argv[5]));
    }
    if (mode == L"together" && argc == 5) return Together(argv[2], _wtof(argv[3]), _wtoi(argv[4]));
    if (mode == L"encode" && argc == 5) return Encode(argv[2], _wtoi(argv[3]), _wtoi(argv[4]));
    std::fprintf(
        stderr,
        "usage: image_bench compress PHOTO MAX_SIDE QUALITY RUNS | encode PPM QUALITY RUNS | "
        "together IMAGE MAX_SIDE CALLS\n");
    return 2;
}
