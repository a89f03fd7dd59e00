#include "modules/device/InstallId.h"

#include "common/Text.h"

namespace HalvotraWindows {
namespace {

constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

uint64_t Fnv1a(std::string_view bytes, uint64_t seed) {
    uint64_t h = seed;
    for (char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= kFnvPrime;
    }
    return h;
}

}  // namespace

std::string ComputeInstallId(std::wstring_view machineGuid, std::wstring_view userName) {
    std::string s = "halvotra|";
    s += WideToUtf8(machineGuid);
    s += '|';
    s += WideToUtf8(userName);
    return ToHex16(Fnv1a(s, kFnvOffsetBasis)) + ToHex16(Fnv1a(s, kFnvPrime));
}

std::string ToHex16(uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) out[i] = kDigits[value & 0xF];
    return out;
}

std::wstring FormatOsVersion(uint32_t major, uint32_t minor, std::wstring_view build) {
    if (major == 0) return std::wstring(build);
    std::wstring out = std::to_wstring(major) + L"." + std::to_wstring(minor);
    if (!build.empty()) {
        out += L'.';
        out += build;
    }
    return out;
}

std::string DeviceWideToUtf8(std::wstring_view text) {
    return WideToUtf8(text);
}

}  // namespace HalvotraWindows
