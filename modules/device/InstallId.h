#pragma once
// The device module's pure rules: the install identifier and the shape of the version text.
// No Windows header.
#include <cstdint>
#include <string>
#include <string_view>

namespace HalvotraWindows {

// 32 lower-case hexadecimal characters: two 64-bit FNV-1a hashes of "halvotra|<guid>|<user>" in
// UTF-8, the first from the usual offset basis, the second seeded with the FNV prime. The same
// pair always gives the same identifier; nothing is stored.
std::string ComputeInstallId(std::wstring_view machineGuid, std::wstring_view userName);

// Sixteen lower-case hexadecimal digits, most significant first, leading zeros kept.
std::string ToHex16(uint64_t value);

// "major.minor.build", "major.minor" without a build, or the build alone when major is 0.
std::wstring FormatOsVersion(uint32_t major, uint32_t minor, std::wstring_view build);

// UTF-8 of a UTF-16 text; empty gives empty, bad units become U+FFFD.
std::string DeviceWideToUtf8(std::wstring_view text);

}  // namespace HalvotraWindows
