// readFile and writeFile of a 64 MB file, raw and base64, next to a plain ReadFile / WriteFile of
// the same bytes in the same run.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/Base64.h"
#include "common/Text.h"
#include "modules/storage/FileSystemModule.h"

using namespace HalvotraWindows;
using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::ReactPromise;

namespace {

constexpr size_t kSize = 64u << 20;
constexpr int kRounds = 5;

double BestSeconds(const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

void Report(const char* what, double seconds) {
    std::printf("%-34s %8.1f ms  %8.1f MB/s\n", what, seconds * 1000, kSize / seconds / 1e6);
}

void PlainWrite(const std::wstring& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

std::string PlainRead(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(h);
    return bytes;
}

template <class T>
ReactPromise<T> Promise(JSValue& result) {
    return ReactPromise<T>([&result](JSValue v) { result = std::move(v); },
                           [&result](JSValue v) { result = std::move(v); });
}

}  // namespace

int wmain() {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    const std::wstring path = std::wstring(temp) + L"halvotra-fs-bench-" +
                              std::to_wstring(GetCurrentProcessId()) + L".bin";
    const std::string utf8Path = WideToUtf8(path);

    std::mt19937_64 random(42);
    std::string binary(kSize, '\0');
    for (size_t i = 0; i < kSize; i += 8) {
        const uint64_t r = random();
        std::memcpy(&binary[i], &r, 8);
    }
    std::string text(kSize, '\0');  // ASCII text: the common case for the raw form
    for (size_t i = 0; i < kSize; ++i)
        text[i] = static_cast<char>(' ' + static_cast<unsigned char>(binary[i]) % 95);
    const std::string base64 =
        Base64Encode(reinterpret_cast<const uint8_t*>(binary.data()), binary.size());

    RNWinFS fs;
    JSValue result;
    std::printf("64 MB file, best of %d rounds\n", kRounds);
    Report("plain WriteFile", BestSeconds([&] { PlainWrite(path, binary); }));
    Report("writeFile raw (ASCII text)",
           BestSeconds([&] { fs.writeFile(utf8Path, text, "utf8", Promise<bool>(result)); }));
    Report("writeFile base64",
           BestSeconds([&] { fs.writeFile(utf8Path, base64, "base64", Promise<bool>(result)); }));
    if (PlainRead(path) != binary) std::printf("MISMATCH after writeFile base64\n");

    Report("plain ReadFile", BestSeconds([&] { PlainRead(path); }));
    Report("readFile base64",
           BestSeconds([&] { fs.readFile(utf8Path, "base64", Promise<std::string>(result)); }));
    if (result.AsString() != base64) std::printf("MISMATCH after readFile base64\n");
    result = JSValue();
    Report("readFile raw (random bytes)",
           BestSeconds([&] { fs.readFile(utf8Path, "utf8", Promise<std::string>(result)); }));
    result = JSValue();
    PlainWrite(path, text);
    if (PlainRead(path) != text) std::printf("MISMATCH after plain write of the text\n");
    Report("readFile raw (ASCII text)",
           BestSeconds([&] { fs.readFile(utf8Path, "utf8", Promise<std::string>(result)); }));
    if (result.AsString() != text) std::printf("MISMATCH after readFile raw\n");
    DeleteFileW(path.c_str());
    return 0;
}
