// Figures for the key-value stores: the cost of a set while the writer runs, getAllSync of a large
// store, the first load of a 100 MB store file against one plain read, and one writer pass of a
// 10 MB store against a plain write and flush.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/AppFolders.h"
#include "modules/storage/KeyValueModule.h"
#include "modules/storage/KvStoreIo.h"

using namespace HalvotraWindows;

namespace {

double Now() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / frequency;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * (values.size() - 1))];
}

// Median seconds of runs of f.
double Time(int runs, const std::function<void()>& f) {
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        const double start = Now();
        f();
        seconds.push_back(Now() - start);
    }
    return Median(seconds);
}

std::string Value(size_t size, size_t seed) {
    std::string value(size, 'a');
    for (size_t i = 0; i < size; ++i) value[i] = static_cast<char>('a' + (seed * 31 + i) % 26);
    return value;
}

void BenchSet(RNWinKV& module) {
    constexpr int kKeys = 1000;
    constexpr int kCalls = 200'000;
    std::vector<std::string> keys;
    for (int i = 0; i < kKeys; ++i) keys.push_back("key-" + std::to_string(i));
    std::vector<double> micros;
    micros.reserve(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        std::string store = "bench-set";
        std::string key = keys[i % kKeys];
        std::string value = "value number " + std::to_string(i);
        const double start = Now();
        module.set(std::move(store), std::move(key), std::move(value));
        micros.push_back((Now() - start) * 1e6);
    }
    double total = 0;
    for (double m : micros) total += m;
    std::printf("set, %d calls on a %d-key store, writer running:\n", kCalls, kKeys);
    std::printf("  median %.3f us, p90 %.3f us, p99 %.3f us, mean %.3f us, max %.1f us\n",
                Median(micros), Percentile(micros, 0.9), Percentile(micros, 0.99), total / kCalls,
                Percentile(micros, 1.0));
}

void BenchGetAll(RNWinKV& module) {
    constexpr int kEntries = 100'000;
    for (int i = 0; i < kEntries; ++i) {
        module.set("bench-getall", "key-" + std::to_string(i), Value(64, i));
    }
    size_t size = 0;
    const double seconds = Time(5, [&] { size = module.getAllSync("bench-getall").size(); });
    std::printf("getAllSync of a %zu-entry store (64-byte values): median %.1f ms\n", size,
                seconds * 1e3);
}

void BenchFirstLoad() {
    constexpr int kEntries = 100'000;
    KvEntries entries;
    for (int i = 0; i < kEntries; ++i) entries.emplace("key-" + std::to_string(i), Value(1024, i));
    const std::wstring path = KvFilePath("bench-load");
    WriteKvFile(path, entries);
    entries.clear();

    const auto plainRead = [&] {
        const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        LARGE_INTEGER size{};
        GetFileSizeEx(file, &size);
        std::unique_ptr<char[]> buffer(new char[size.QuadPart]);
        DWORD read = 0;
        ReadFile(file, buffer.get(), static_cast<DWORD>(size.QuadPart), &read, nullptr);
        CloseHandle(file);
    };
    size_t loaded = 0;
    const auto load = [&] {
        KvEntries store;
        ReadKvFile(path, store);
        loaded = store.size();
    };
    plainRead();  // into the file cache
    std::vector<double> plain, ours;
    for (int i = 0; i < 5; ++i) {
        plain.push_back(Time(1, plainRead));
        ours.push_back(Time(1, load));
    }
    // The module's first getAllSync also copies every entry into the result.
    RNWinKV module;
    const double firstGetAll = Time(1, [&] { module.getAllSync("bench-load"); });
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    std::printf("first load of a %.1f MB store file (%zu entries, 1 KB values):\n",
                data.nFileSizeLow / 1e6, loaded);
    std::printf("  ReadKvFile median %.1f ms; one ReadFile of the whole file %.1f ms; ratio %.2f\n",
                Median(ours) * 1e3, Median(plain) * 1e3, Median(ours) / Median(plain));
    std::printf("  first getAllSync (load and copy into the result) %.1f ms\n", firstGetAll * 1e3);
}

void BenchWriterPass() {
    constexpr int kEntries = 10'000;
    KvEntries store;
    for (int i = 0; i < kEntries; ++i) store.emplace("key-" + std::to_string(i), Value(1000, i));
    const std::wstring path = KvFilePath("bench-pass");
    const std::wstring plainPath = KvFilePath("bench-plain");
    const std::string bytes = EncodeKvStore(store);

    const auto plainWrite = [&] {
        const HANDLE file = CreateFileW(plainPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        FlushFileBuffers(file);
        CloseHandle(file);
    };
    // What the writer does per store: it holds the store by reference (a change during the write
    // copies it on the change's side), and writes it out.
    const auto pass = [&] { WriteKvFile(path, store); };
    std::vector<double> plain, ours;
    for (int i = 0; i < 9; ++i) {
        plain.push_back(Time(1, plainWrite));
        ours.push_back(Time(1, pass));
    }
    std::printf("one writer pass of a %.1f MB store (%d entries):\n", bytes.size() / 1e6, kEntries);
    std::printf("  WriteKvFile median %.1f ms; WriteFile + FlushFileBuffers %.1f ms; ratio %.2f\n",
                Median(ours) * 1e3, Median(plain) * 1e3, Median(ours) / Median(plain));
}

}  // namespace

int wmain() {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    const std::wstring folder =
        std::wstring(temp) + L"halvotra-kv-bench-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    SetKvFolderForTesting(folder);

    RNWinKV module;
    BenchSet(module);
    BenchGetAll(module);
    BenchFirstLoad();
    BenchWriterPass();
    std::fflush(stdout);
    // The store files are large; leave nothing behind.
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileW((folder + L"\\*.hkv*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            DeleteFileW((folder + L"\\" + data.cFileName).c_str());
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
    return 0;
}
