// Throughput of the base64 codec on a 64 MB buffer, next to memcpy of the same buffer.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/Base64.h"

using namespace HalvotraWindows;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kSize = 64u << 20;
constexpr int kRounds = 7;

template <class F>
double BestSeconds(F&& work) {
    double best = 1e30;
    for (int i = 0; i < kRounds; ++i) {
        auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

double MBps(double seconds) {
    return kSize / seconds / (1 << 20);
}

}  // namespace

int wmain() {
    std::vector<uint8_t> data(kSize);
    std::mt19937_64 rng(42);
    for (size_t i = 0; i < kSize; i += 8) {
        uint64_t v = rng();
        std::memcpy(&data[i], &v, 8);
    }

    std::vector<uint8_t> copy(kSize, 1);
    double memcpySeconds = BestSeconds([&] { std::memcpy(copy.data(), data.data(), kSize); });

    // Into a text that is already allocated and touched, as memcpy writes into one.
    std::string text(Base64EncodedLength(kSize), '\0');
    double encodeSeconds = BestSeconds([&] { Base64EncodeTo(data.data(), kSize, text.data()); });
    // Through the allocating call: adds the first touch of 85 MB of fresh memory.
    double encodeNewSeconds = BestSeconds([&] { text = Base64Encode(data.data(), data.size()); });

    std::vector<uint8_t> decoded;
    bool ok = true;
    double decodeSeconds = BestSeconds([&] { ok = Base64Decode(text, decoded) && ok; });
    if (!ok || decoded != data) {
        std::printf("round trip FAILED\n");
        return 1;
    }

    // The same two calls with the vector paths off, for comparison.
    SetBase64SimdEnabledForTesting(false);
    double scalarEncodeSeconds =
        BestSeconds([&] { Base64EncodeTo(data.data(), kSize, text.data()); });
    double scalarDecodeSeconds = BestSeconds([&] { ok = Base64Decode(text, decoded) && ok; });
    SetBase64SimdEnabledForTesting(true);
    if (!ok || decoded != data) {
        std::printf("scalar round trip FAILED\n");
        return 1;
    }

    std::printf("buffer: 64 MB of binary data (encoded text %zu bytes); best of %d rounds\n",
                text.size(), kRounds);
    std::printf("memcpy          %8.1f MB/s\n", MBps(memcpySeconds));
    std::printf("Base64EncodeTo  %8.1f MB/s of input   (%.2f of memcpy)\n", MBps(encodeSeconds),
                memcpySeconds / encodeSeconds);
    std::printf("Base64Encode    %8.1f MB/s of input   (new string per call)\n",
                MBps(encodeNewSeconds));
    std::printf("Base64Decode    %8.1f MB/s of output  (%.2f of memcpy)\n", MBps(decodeSeconds),
                memcpySeconds / decodeSeconds);
    std::printf("vector paths    %s\n", Base64SimdAvailable() ? "SSSE3" : "not available");
    std::printf("scalar encode   %8.1f MB/s of input   (%.2f of memcpy)\n",
                MBps(scalarEncodeSeconds), memcpySeconds / scalarEncodeSeconds);
    std::printf("scalar decode   %8.1f MB/s of output  (%.2f of memcpy)\n",
                MBps(scalarDecodeSeconds), memcpySeconds / scalarDecodeSeconds);
    return 0;
}
