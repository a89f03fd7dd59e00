// Cost of getRandomBase64(1,000,000) per call, next to BCryptGenRandom of the same size alone.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "modules/device/RandomValuesModule.h"

using namespace HalvotraWindows;
using Clock = std::chrono::steady_clock;

namespace {

constexpr ULONG kCount = 1'000'000;
constexpr int kCalls = 50;
constexpr int kRounds = 7;

// Best over rounds of the mean time of one call, in milliseconds.
template <class F>
double BestMsPerCall(F&& call) {
    call();  // warm up
    double best = 1e30;
    for (int r = 0; r < kRounds; ++r) {
        auto start = Clock::now();
        for (int i = 0; i < kCalls; ++i) call();
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        best = std::min(best, ms / kCalls);
    }
    return best;
}

}  // namespace

int wmain() {
    RNGetRandomValues module;
    size_t length = 0;
    double moduleMs = BestMsPerCall([&] { length += module.getRandomBase64(kCount).size(); });

    std::vector<uint8_t> buffer(kCount);
    NTSTATUS status = 0;
    double generatorMs = BestMsPerCall([&] {
        status |= BCryptGenRandom(nullptr, buffer.data(), kCount, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    });

    // What any freshly returned text of that length costs before a byte is encoded into it.
    double textMs = BestMsPerCall([&] { length += std::string(1333336, '\0').size() * 0; });

    if (status != 0 || length % 1333336 != 0) {
        std::printf("FAILED (status %08lx, length %zu)\n", static_cast<unsigned long>(status),
                    length);
        return 1;
    }
    std::printf("1,000,000 bytes; best of %d rounds of %d calls\n", kRounds, kCalls);
    std::printf("BCryptGenRandom alone      %8.3f ms per call\n", generatorMs);
    std::printf("new 1,333,336-char text  %8.3f ms per call  (allocation and first touch)\n",
                textMs);
    std::printf("getRandomBase64            %8.3f ms per call  (%.2fx the generator)\n", moduleMs,
                moduleMs / generatorMs);
    return 0;
}
