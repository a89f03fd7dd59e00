// Download and upload of one large body through RNWinFS's transfers, against a loopback server.
// Usage: http_bench.exe BASE_URL SIZE_BYTES UPLOAD_FILE [RUNS]
// (bench/http_bench.sh starts the server, makes the upload file and runs curl for comparison.)
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "common/Text.h"
#include "modules/storage/HttpTransfers.h"

using namespace HalvotraWindows;
using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueObject;
using Microsoft::ReactNative::ReactPromise;

namespace {

struct Outcome {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool resolved = false;
    std::string detail;
};

double RunTransfer(bool download, const JSValue& options, Outcome& outcome) {
    ResetEvent(outcome.done);
    ReactPromise<JSValueObject> promise(
        [&outcome](JSValue value) {
            outcome.resolved = true;
            outcome.detail = "status " + value["statusCode"].AsString();
            SetEvent(outcome.done);
        },
        [&outcome](JSValue error) {
            outcome.resolved = false;
            outcome.detail = error["message"].AsString();
            SetEvent(outcome.done);
        });
    const auto start = std::chrono::steady_clock::now();
    if (download) {
        StartDownloadFile(options, promise);
    } else {
        StartUploadFile(options, promise);
    }
    WaitForSingleObject(outcome.done, INFINITE);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double PeakWorkingSetMiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return static_cast<double>(counters.PeakWorkingSetSize) / (1 << 20);
}

double PeakCommitMiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return static_cast<double>(counters.PeakPagefileUsage) / (1 << 20);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: http_bench BASE_URL SIZE_BYTES UPLOAD_FILE [RUNS]\n");
        return 2;
    }
    const std::string base = WideToUtf8(argv[1]);
    const std::string size = WideToUtf8(argv[2]);
    const std::string uploadFile = WideToUtf8(argv[3]);
    const int runs = argc > 4 ? _wtoi(argv[4]) : 3;
    const double mib = std::stod(size) / (1 << 20);

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::string target = WideToUtf8(temp) + "halvotra-http-bench.bin";

    Outcome outcome;
    const double baseWorkingSet = PeakWorkingSetMiB();
    const double baseCommit = PeakCommitMiB();
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        JSValueObject options;
        options["fromUrl"] = base + "/bytes?n=" + size;
        options["toFile"] = target;
        const double seconds = RunTransfer(true, JSValue(std::move(options)), outcome);
        if (!outcome.resolved) {
            std::printf("download failed: %s\n", outcome.detail.c_str());
            return 1;
        }
        best = std::min(best, seconds);
        std::printf("download run %d: %.3f s (%s)\n", i + 1, seconds, outcome.detail.c_str());
    }
    std::printf("download %.0f MiB: best %.3f s, %.0f MiB/s\n", mib, best, mib / best);
    std::printf(
        "download peak working set: %.0f MiB (%.0f MiB before), peak commit %.0f MiB "
        "(%.0f MiB before)\n",
        PeakWorkingSetMiB(), baseWorkingSet, PeakCommitMiB(), baseCommit);
    DeleteFileW(Utf8ToWide(target).c_str());

    best = 1e9;
    for (int i = 0; i < runs; ++i) {
        JSValueObject options;
        options["toUrl"] = base + "/sink";
        options["filePath"] = uploadFile;
        const double seconds = RunTransfer(false, JSValue(std::move(options)), outcome);
        if (!outcome.resolved) {
            std::printf("upload failed: %s\n", outcome.detail.c_str());
            return 1;
        }
        best = std::min(best, seconds);
        std::printf("upload run %d: %.3f s (%s)\n", i + 1, seconds, outcome.detail.c_str());
    }
    std::printf("upload %.0f MiB: best %.3f s, %.0f MiB/s\n", mib, best, mib / best);
    return 0;
}
