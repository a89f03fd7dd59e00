// Figures for the key-value stores. Every measured side runs in a fresh process of its own, since
// the first touches of new memory decide large figures here; the sides of a comparison run in
// interleaved rounds and the medians are reported.
//   kv_bench [rounds]        all figures (default 3 rounds)
//   kv_bench side <name> ... one side, printing its figures (used by the rounds)
// Shapes: "64" is 64-byte values, "1k" is 1 KB values; keys are "key-<n>".
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/BenchFigures.h"
#include "common/FileSystem.h"
#include "common/Handles.h"
#include "common/Text.h"
#include "modules/storage/keyvalue/KeyValueModule.h"
#include "modules/storage/keyvalue/KvStore.h"
#include "modules/storage/keyvalue/KvStoreIo.h"
#include "testkit/KvTestFiles.h"

using namespace HalvotraWindows;
using Bench::LoadAverage;
using Bench::Median;
using Bench::Now;

namespace {

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * (values.size() - 1))];
}

size_t ValueBytes(const std::string& shape) {
    return shape == "1k" ? 1024 : 64;
}

std::string Key(size_t n) {
    return "key-" + std::to_string(n);
}

std::string Value(size_t size, size_t seed) {
    std::string value(size, 'a');
    for (size_t i = 0; i < size; ++i) value[i] = static_cast<char>('a' + (seed * 31 + i) % 26);
    return value;
}

std::wstring BenchFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    return std::wstring(temp) + L"halvotra-kv-bench";
}

// The store file of the first-load figures: about 103 MB in either shape.
std::wstring LoadFile(const std::string& shape) {
    return KvFilePath("load-" + shape);
}

size_t LoadEntries(const std::string& shape) {
    return shape == "1k" ? 100'000 : 1'250'000;
}

size_t PassEntries(const std::string& shape) {
    return shape == "1k" ? 10'000 : 125'000;
}

void Print(const char* name, double value) {
    std::printf("%s %.9f\n", name, value);
}

// ---- sides, each in a process of its own ----

void SidePrepareLoad(const std::string& shape) {
    KvStore store;
    for (size_t i = 0; i < LoadEntries(shape); ++i) store.Set(Key(i), Value(ValueBytes(shape), i));
    const KvStore::Snapshot snapshot = store.BeginSnapshot();
    WriteKvFile(LoadFile(shape), snapshot);
    store.EndSnapshot();
}

void SideLoad(const std::string& shape) {
    const std::wstring path = LoadFile(shape);
    const double start = Now();
    auto store = std::make_unique<KvStore>();
    const KvReadResult result = ReadKvFile(path, *store);
    const double seconds = Now() - start;
    if (result != KvReadResult::Valid || store->Size() != LoadEntries(shape)) std::exit(3);
    Print("seconds", seconds);
    // Freeing is not part of a load: the process ends with the store.
    store.release();
}

void SideRead(const std::string& shape) {
    const std::wstring path = LoadFile(shape);
    const double start = Now();
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER size{};
    GetFileSizeEx(file.Get(), &size);
    char* buffer = new char[static_cast<size_t>(size.QuadPart)];
    DWORD read = 0;
    ReadFile(file.Get(), buffer, static_cast<DWORD>(size.QuadPart), &read, nullptr);
    const double seconds = Now() - start;
    if (read != size.QuadPart) std::exit(3);
    Print("seconds", seconds);
}

// One writer pass, as the writer makes it, against one WriteFile and FlushFileBuffers of the same
// bytes; the median of three in each process.
void SidePass(const std::string& shape, bool plain) {
    KvStore store;
    for (size_t i = 0; i < PassEntries(shape); ++i) store.Set(Key(i), Value(ValueBytes(shape), i));
    const std::wstring path = KvFilePath(std::string(plain ? "plain-" : "pass-") + shape);
    std::string bytes;
    if (plain) {
        KvEntries entries;
        store.ForEach([&](std::string_view key, std::string_view value) {
            entries.emplace(std::string(key), std::string(value));
        });
        bytes = EncodeKvStore(entries);
    }
    std::vector<double> seconds;
    for (int i = 0; i < 3; ++i) {
        const double start = Now();
        if (plain) {
            UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            DWORD written = 0;
            WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                      nullptr);
            FlushFileBuffers(file.Get());
        } else {
            const KvStore::Snapshot snapshot = store.BeginSnapshot();
            if (WriteKvFile(path, snapshot) != KvWriteResult::Written) std::exit(3);
            store.EndSnapshot();
        }
        seconds.push_back(Now() - start);
    }
    Print("seconds", Median(seconds));
}

// Fills a store through set to the given size (arguments moved in, as the runtime passes them),
// with the writer running, then times 200,000 overwrites of random keys.
// A side starts from no store file: an earlier side's would be loaded into its store.
void ForgetStore(const std::string& name) {
    const std::wstring path = KvFilePath(name);
    DeleteFileW(path.c_str());
    DeleteFileW((path + L".tmp").c_str());
}

void SideSet(size_t entries, size_t valueBytes) {
    ForgetStore("bench-set");
    RNWinKV module;
    const double fillStart = Now();
    for (size_t i = 0; i < entries; ++i) {
        std::string store = "bench-set";
        std::string key = Key(i);
        std::string value = Value(valueBytes, i);
        module.set(std::move(store), std::move(key), std::move(value));
    }
    Print("fill_seconds", Now() - fillStart);
    constexpr int kCalls = 200'000;
    std::vector<double> micros;
    micros.reserve(kCalls);
    uint64_t random = 88172645463325252ull;
    for (int i = 0; i < kCalls; ++i) {
        random ^= random << 13;
        random ^= random >> 7;
        random ^= random << 17;
        std::string store = "bench-set";
        std::string key = Key(random % entries);
        std::string value = Value(valueBytes, i);
        const double start = Now();
        module.set(std::move(store), std::move(key), std::move(value));
        micros.push_back((Now() - start) * 1e6);
    }
    Print("set_median_us", Median(micros));
    Print("set_p99_us", Percentile(micros, 0.99));
    Print("set_max_us", Percentile(micros, 1.0));
    // The machine's own floor for the longest call: the same loop around a call that only takes
    // an uncontended lock and makes a value's worth of memory, with the writer still running.
    std::mutex mutex;
    micros.clear();
    for (int i = 0; i < kCalls; ++i) {
        std::string value = Value(valueBytes, i);
        const double start = Now();
        {
            std::lock_guard lock(mutex);
            std::string copy = std::move(value);
            copy.shrink_to_fit();
        }
        micros.push_back((Now() - start) * 1e6);
    }
    Print("floor_max_us", Percentile(micros, 1.0));
}

// getAllSync of a store of the given size: the first call, and the median of three more.
void SideGetAll(size_t entries, size_t valueBytes) {
    ForgetStore("bench-getall");
    RNWinKV module;
    for (size_t i = 0; i < entries; ++i) module.set("bench-getall", Key(i), Value(valueBytes, i));
    std::vector<double> seconds;
    for (int i = 0; i < 4; ++i) {
        const double start = Now();
        const auto all = module.getAllSync("bench-getall");
        seconds.push_back(Now() - start);
        if (all.size() != entries) std::exit(3);
    }
    Print("first_us_per_entry", seconds[0] * 1e6 / static_cast<double>(entries));
    seconds.erase(seconds.begin());
    Print("again_us_per_entry", Median(seconds) * 1e6 / static_cast<double>(entries));
}

// ---- the rounds ----

std::map<std::string, double> RunSide(const std::wstring& arguments) {
    const std::string output = KvTesting::RunBesideMe(L"kv_bench.exe", L"side " + arguments);
    std::map<std::string, double> figures;
    size_t at = 0;
    while (at < output.size()) {
        const size_t end = output.find('\n', at);
        const std::string line = output.substr(at, end - at);
        const size_t space = line.find(' ');
        if (space != std::string::npos) {
            figures[line.substr(0, space)] = std::atof(line.c_str() + space + 1);
        }
        at = end == std::string::npos ? output.size() : end + 1;
    }
    return figures;
}

// Medians of our side and the plain one, each in fresh processes, in interleaved rounds.
std::pair<double, double> Compare(int rounds, const std::wstring& ours, const std::wstring& plain) {
    std::vector<double> a, b;
    for (int r = 0; r < rounds; ++r) {
        a.push_back(RunSide(ours)["seconds"]);
        b.push_back(RunSide(plain)["seconds"]);
    }
    return {Median(a), Median(b)};
}

void Rounds(int rounds) {
    std::printf("load average before: %s\n", LoadAverage().c_str());
    for (const char* shape : {"64", "1k"}) RunSide(L"prepare-load " + Utf8ToWide(shape));

    for (const char* shape : {"64", "1k"}) {
        const std::wstring s = Utf8ToWide(shape);
        const auto [ours, plain] = Compare(rounds, L"load " + s, L"read " + s);
        std::printf(
            "first load, %zu entries x %s-byte values (~103 MB), fresh processes: ReadKvFile %.0f "
            "ms, one ReadFile into a new buffer %.0f ms, ratio %.2f\n",
            LoadEntries(shape), shape, ours * 1e3, plain * 1e3, ours / plain);
    }
    for (const char* shape : {"64", "1k"}) {
        const std::wstring s = Utf8ToWide(shape);
        const auto [ours, plain] = Compare(rounds, L"pass " + s, L"plain " + s);
        std::printf(
            "writer pass, %zu entries x %s-byte values (~10 MB): WriteKvFile %.1f ms, WriteFile + "
            "FlushFileBuffers %.1f ms, ratio %.2f\n",
            PassEntries(shape), shape, ours * 1e3, plain * 1e3, ours / plain);
    }
    // 1M entries of 1 KB would be a 1 GB store: that size is shown with 64-byte values only.
    const std::pair<size_t, const char*> stores[] = {
        {1'000, "64"}, {100'000, "64"}, {1'000'000, "64"}, {1'000, "1k"}, {100'000, "1k"}};
    for (const auto& [entries, shape] : stores) {
        const std::wstring arguments = std::to_wstring(entries) + L" " + Utf8ToWide(shape);
        std::vector<double> fill, median, p99, max, floor;
        for (int r = 0; r < rounds; ++r) {
            auto f = RunSide(L"set " + arguments);
            fill.push_back(f["fill_seconds"]);
            median.push_back(f["set_median_us"]);
            p99.push_back(f["set_p99_us"]);
            max.push_back(f["set_max_us"]);
            floor.push_back(f["floor_max_us"]);
        }
        std::printf(
            "set on a %zu-entry store (%s-byte values), writer running: median %.2f us, p99 %.2f "
            "us, max %.0f us (a trivial call's max in the same loop: %.0f us); filling it through "
            "set %.2f s\n",
            entries, shape, Median(median), Median(p99), Median(max), Median(floor), Median(fill));
    }
    for (const auto& [entries, shape] : stores) {
        const std::wstring arguments = std::to_wstring(entries) + L" " + Utf8ToWide(shape);
        std::vector<double> first, again;
        for (int r = 0; r < rounds; ++r) {
            auto f = RunSide(L"getall " + arguments);
            first.push_back(f["first_us_per_entry"]);
            again.push_back(f["again_us_per_entry"]);
        }
        std::printf(
            "getAllSync of a %zu-entry store (%s-byte values): %.3f us per entry on the first "
            "call, %.3f us on later calls\n",
            entries, shape, Median(first), Median(again));
    }
    std::printf("load average after: %s\n", LoadAverage().c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring folder = BenchFolder();
    CreateDirectoryW(folder.c_str(), nullptr);
    SetKvFolderForTesting(folder);
    if (argc >= 3 && std::wstring(argv[1]) == L"side") {
        const std::wstring side = argv[2];
        const std::string arg = argc >= 4 ? WideToUtf8(argv[3]) : "";
        if (side == L"prepare-load") SidePrepareLoad(arg);
        if (side == L"load") SideLoad(arg);
        if (side == L"read") SideRead(arg);
        if (side == L"pass") SidePass(arg, false);
        if (side == L"plain") SidePass(arg, true);
        const std::string shape = argc >= 5 ? WideToUtf8(argv[4]) : "64";
        if (side == L"set") SideSet(std::stoul(arg), ValueBytes(shape));
        if (side == L"getall") SideGetAll(std::stoul(arg), ValueBytes(shape));
        std::fflush(stdout);
        // The writer may still hold files open; a side ends without waiting for it.
        ExitProcess(0);
    }
    Rounds(argc >= 2 ? std::max(1, _wtoi(argv[1])) : 3);
    std::fflush(stdout);
    // The store files are large; leave nothing behind.
    RemovePath(LongPathForm(folder));
    return 0;
}
