#include "modules/device/RandomValuesModule.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "common/Base64.h"
#include "common/Trace.h"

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
    auto n = static_cast<size_t>(count);
    if (n < 1) return {};
    try {
        RandomGenerator generator = g_testGenerator.load();
        if (!generator) generator = ::BCryptGenRandom;
        // The bytes are drawn a chunk at a time into one small buffer and encoded straight into
        // the text, which is sized once: no second megabyte-sized buffer to allocate and touch.
        // A chunk is a multiple of 3 bytes, so only the last one can need padding.
        std::string text(Base64EncodedLength(n), '\0');
        std::array<uint8_t, kRandomChunkBytes> chunk;
        for (size_t done = 0; done < n;) {
            const size_t size = std::min(chunk.size(), n - done);
            std::memset(chunk.data(), 0, size);
            NTSTATUS status = generator(nullptr, chunk.data(), static_cast<ULONG>(size),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
            if (status != 0) {
                TraceCode("RNGetRandomValues generator", static_cast<unsigned long>(status));
                return {};
            }
            Base64EncodeTo(chunk.data(), size, text.data() + done / 3 * 4);
            done += size;
        }
        return text;
    } catch (...) {
        TraceCurrentException("RNGetRandomValues.getRandomBase64");
        return {};
    }
}

HALVOTRA_MODULE_REGISTRATION(RNGetRandomValues);

}  // namespace HalvotraWindows
