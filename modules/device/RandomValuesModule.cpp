#include "modules/device/RandomValuesModule.h"

#include <atomic>
#include <vector>

#include "common/Base64.h"

namespace HalvotraWindows {
namespace {

std::atomic<RandomGenerator> g_testGenerator{nullptr};

}  // namespace

std::string EncodeBase64(const uint8_t* data, size_t size) {
    return Base64Encode(data, size);
}

void SetRandomGeneratorForTesting(RandomGenerator generator) noexcept {
    g_testGenerator.store(generator);
}

std::string RNGetRandomValues::getRandomBase64(double count) noexcept {
    // Written so that NaN fails the first test and huge counts never reach the integer conversion.
    if (!(count > 0) || !(count < static_cast<double>(kMaxRandomBytes + 1))) return {};
    auto n = static_cast<uint64_t>(count);
    if (n < 1) return {};
    try {
        std::vector<uint8_t> bytes(n);
        RandomGenerator generator = g_testGenerator.load();
        if (!generator) generator = ::BCryptGenRandom;
        NTSTATUS status = generator(nullptr, bytes.data(), static_cast<ULONG>(n),
                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status != 0) return {};
        return EncodeBase64(bytes.data(), bytes.size());
    } catch (...) {
        return {};
    }
}

HALVOTRA_MODULE_REGISTRATION(RNGetRandomValues);

}  // namespace HalvotraWindows
