#pragma once
// RNGetRandomValues: up to 1,000,000 bytes from the system-preferred random generator, as base64.
#include <windows.h>

#include <bcrypt.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/react/ModuleRegistrar.h"

namespace HalvotraWindows {

class RNGetRandomValues {
public:
    static void RegisterMembers(Microsoft::ReactNative::ModuleRegistrar<RNGetRandomValues>& r) {
        r.SyncMethod(L"getRandomBase64", &RNGetRandomValues::getRandomBase64);
    }

    // Base64 of `count` random bytes (count truncated toward zero); "" when count is below 1 or
    // above 1,000,000, or when the generator fails.
    std::string getRandomBase64(double count) noexcept;
};

inline constexpr uint64_t kMaxRandomBytes = 1'000'000;
// Bytes asked of the generator per call: 16 KB, rounded down to a multiple of 3.
inline constexpr size_t kRandomChunkBytes = 16383;

// Padded base64 of the bytes, standard alphabet, no line breaks.
std::string EncodeBase64(const uint8_t* data, size_t size);

// Test seam: the generator getRandomBase64 calls in place of BCryptGenRandom; nullptr restores it.
using RandomGenerator = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);
void SetRandomGeneratorForTesting(RandomGenerator generator) noexcept;

}  // namespace HalvotraWindows
