// readFile and writeFile of a 64 MB file, base64 and raw, next to a plain ReadFile / WriteFile of
// the same bytes. Every measurement runs in a fresh process, so each side pays the first touches
// of the memory it needs (they dominate here), and the cases take turns round by round so that
// changes in the machine's load fall on all of them alike. Arguments reach the module as the
// runtime hands them over: moved in, not copied by the benchmark.
//
//   fs_bench.exe            runs every case in fresh processes and prints medians and ratios
//   fs_bench.exe <case>     one measurement of one case (milliseconds on stdout)
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchFigures.h"
#include "common/Base64.h"
#include "common/FileSystem.h"
#include "common/Handles.h"
#include "common/Text.h"
#include "modules/storage/files/FileSystemModule.h"
#include "testkit/FileBytes.h"
#include "testkit/ProgramOutput.h"

using namespace HalvotraWindows;
using Bench::LoadAverage;
using Bench::Median;
using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::ReactPromise;
using Testing::ReadFileBytes;
using Testing::WriteFileBytes;

namespace {

constexpr size_t kSize = 64u << 20;
constexpr int kRounds = 9;

struct Case {
    const char* name;
    const char* baseline;  // the case it is compared with, or nullptr
};
constexpr Case kCases[] = {
    {"plain-ReadFile", nullptr},
    {"readFile-base64", "plain-ReadFile"},
    {"readFile-raw", "plain-ReadFile"},
    {"plain-WriteFile", nullptr},
    {"writeFile-base64", "plain-WriteFile"},
    {"writeFile-raw", "plain-WriteFile"},
};

std::wstring TempPath(const wchar_t* name) {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    return std::wstring(temp) + L"halvotra-fs-bench-" + name;
}
const std::wstring& SourcePath() {
    static const std::wstring path = TempPath(L"source.bin");
    return path;
}
const std::wstring& TextSourcePath() {
    static const std::wstring path = TempPath(L"source.txt");
    return path;
}
const std::wstring& TargetPath() {
    static const std::wstring path = TempPath(L"target.bin");
    return path;
}

// The same 64 MB in every process: random bytes, or printable ASCII text (the common case of the
// raw form) for the raw cases.
std::string Bytes(bool text) {
    std::mt19937_64 random(42);
    std::string bytes(kSize, '\0');
    for (size_t i = 0; i < kSize; i += 8) {
        const uint64_t r = random();
        std::memcpy(&bytes[i], &r, 8);
    }
    if (text) {
        for (auto& c : bytes) c = static_cast<char>(' ' + static_cast<unsigned char>(c) % 95);
    }
    return bytes;
}

template <class T>
ReactPromise<T> Promise(JSValue& result) {
    return ReactPromise<T>([&result](JSValue v) { result = std::move(v); },
                           [&result](JSValue v) { result = std::move(v); });
}

template <class Work>
double Milliseconds(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// One measurement in this process. Returns a negative value when the result was wrong.
double Measure(const std::string& name) {
    RNWinFS fs;
    JSValue result;
    std::string path = WideToUtf8(TargetPath());
    if (name == "plain-ReadFile") {
        std::unique_ptr<char[]> bytes;
        DWORD got = 0;
        const double ms = Milliseconds([&] {
            const UniqueFileHandle file(CreateFileW(SourcePath().c_str(), GENERIC_READ,
                                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr));
            const uint64_t size = FileSize(file.Get()).value_or(0);
            bytes.reset(new char[size]);
            ReadFile(file.Get(), bytes.get(), static_cast<DWORD>(size), &got, nullptr);
        });
        return got == kSize ? ms : -1;
    }
    if (name == "readFile-base64" || name == "readFile-raw") {
        const bool base64 = name == "readFile-base64";
        const std::wstring& source = base64 ? SourcePath() : TextSourcePath();
        path = WideToUtf8(source);
        std::string encoding = base64 ? "base64" : "utf8";
        const double ms = Milliseconds([&] {
            fs.readFile(std::move(path), std::move(encoding), Promise<std::string>(result));
        });
        const std::string bytes = ReadFileBytes(source);
        const std::string expected =
            base64 ? Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())
                   : bytes;
        return result.TryGetString() && *result.TryGetString() == expected ? ms : -1;
    }
    if (name == "plain-WriteFile") {
        const std::string bytes = Bytes(false);
        const double ms = Milliseconds([&] {
            const UniqueFileHandle file(CreateFileW(TargetPath().c_str(), GENERIC_WRITE,
                                                    FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr));
            DWORD written = 0;
            WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                      nullptr);
        });
        return ReadFileBytes(TargetPath()) == bytes ? ms : -1;
    }
    if (name == "writeFile-base64" || name == "writeFile-raw") {
        const bool base64 = name == "writeFile-base64";
        const std::string bytes = Bytes(!base64);
        std::string contents =
            base64 ? Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())
                   : bytes;
        std::string encoding = base64 ? "base64" : "utf8";
        const double ms = Milliseconds([&] {
            fs.writeFile(std::move(path), std::move(contents), std::move(encoding),
                         Promise<bool>(result));
        });
        return ReadFileBytes(TargetPath()) == bytes ? ms : -1;
    }
    return -1;
}

// Runs this program on one case in a new process and reads the figure it prints.
double MeasureInFreshProcess(const char* name) {
    wchar_t self[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    const Testing::ProgramRun run =
        Testing::RunReadingOutput(L"\"" + std::wstring(self) + L"\" " + Utf8ToWide(name), false);
    return run.output.empty() ? -1 : std::atof(run.output.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc > 1) {
        std::printf("%.3f\n", Measure(WideToUtf8(argv[1])));
        return 0;
    }
    WriteFileBytes(SourcePath(), Bytes(false));
    WriteFileBytes(TextSourcePath(), Bytes(true));
    std::printf("64 MB, %d interleaved rounds, each measurement in a fresh process\n", kRounds);
    std::printf("load average (1, 5, 15 min) before: %s\n", LoadAverage().c_str());
    std::vector<std::vector<double>> figures(std::size(kCases));
    bool failed = false;
    for (int round = 0; round < kRounds; ++round) {
        // Each round starts at another case, so that no case always follows the same one.
        for (size_t k = 0; k < std::size(kCases); ++k) {
            const size_t i = (k + round) % std::size(kCases);
            DeleteFileW(TargetPath().c_str());
            const double ms = MeasureInFreshProcess(kCases[i].name);
            if (ms < 0) {
                std::printf("%s: wrong result\n", kCases[i].name);
                failed = true;
            } else {
                figures[i].push_back(ms);
            }
        }
    }
    std::printf("load average (1, 5, 15 min) after:  %s\n", LoadAverage().c_str());
    for (size_t i = 0; i < std::size(kCases); ++i) {
        if (figures[i].empty()) continue;
        const double median = Median(figures[i]);
        std::printf("%-18s median %8.1f ms  (min %8.1f, max %8.1f)", kCases[i].name, median,
                    *std::min_element(figures[i].begin(), figures[i].end()),
                    *std::max_element(figures[i].begin(), figures[i].end()));
        if (kCases[i].baseline) {
            for (size_t j = 0; j < std::size(kCases); ++j) {
                if (std::strcmp(kCases[j].name, kCases[i].baseline) == 0) {
                    std::printf("  %5.2fx %s", median / Median(figures[j]), kCases[j].name);
                }
            }
        }
        std::printf("\n");
    }
    DeleteFileW(SourcePath().c_str());
    DeleteFileW(TextSourcePath().c_str());
    DeleteFileW(TargetPath().c_str());
    return failed ? 1 : 0;
}
