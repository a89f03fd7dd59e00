#include "modules/device/DeviceInfoModule.h"

#include <array>
#include <atomic>
#include <string>

#include "common/Trace.h"
#include "modules/device/InstallId.h"

namespace HalvotraWindows {

using Microsoft::ReactNative::JSValueObject;

namespace {

std::atomic<const DeviceInfoSources*> g_testSources{nullptr};

constexpr wchar_t kCryptographyKey[] = L"SOFTWARE\\Microsoft\\Cryptography";
constexpr wchar_t kVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr wchar_t kBiosKey[] = L"HARDWARE\\DESCRIPTION\\System\\BIOS";

// Always the 64-bit view, and only values of the expected type.
constexpr DWORD kStringFlags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY;
constexpr DWORD kNumberFlags = RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY;

// 512 UTF-16 units: a value of more than 511 characters does not fit with its NUL and reads as
// empty rather than cut short.
std::wstring ReadString(HKEY root, const wchar_t* key, const wchar_t* name) {
    std::array<wchar_t, 512> buffer{};
    DWORD size = sizeof(buffer);
    if (RegGetValueW(root, key, name, kStringFlags, nullptr, buffer.data(), &size) !=
        ERROR_SUCCESS) {
        return {};
    }
    buffer.back() = L'\0';
    return std::wstring(buffer.data());
}

uint32_t ReadNumber(HKEY root, const wchar_t* key, const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(root, key, name, kNumberFlags, nullptr, &value, &size) != ERROR_SUCCESS) {
        return 0;
    }
    return value;
}

std::wstring ComputerName(const DeviceInfoSources& sources) {
    std::array<wchar_t, 256> buffer{};
    DWORD size = static_cast<DWORD>(buffer.size());
    if (sources.getComputerNameEx(ComputerNamePhysicalDnsHostname, buffer.data(), &size) &&
        size > 0 && size < buffer.size()) {
        return std::wstring(buffer.data(), size);
    }
    size = static_cast<DWORD>(buffer.size());
    if (sources.getComputerName(buffer.data(), &size) && size > 0 && size < buffer.size()) {
        return std::wstring(buffer.data(), size);
    }
    return {};
}

std::wstring UserName(const DeviceInfoSources& sources) {
    std::array<wchar_t, 257> buffer{};
    DWORD size = static_cast<DWORD>(buffer.size());
    // The size reported on success counts the terminating NUL.
    if (!sources.getUserName(buffer.data(), &size) || size < 2 || size > buffer.size()) return {};
    return std::wstring(buffer.data(), size - 1);
}

}  // namespace

void SetDeviceInfoSourcesForTesting(const DeviceInfoSources* sources) noexcept {
    g_testSources.store(sources);
}

JSValueObject RNWinDevice::getInfoSync() noexcept {
    JSValueObject info;
    try {
        const DeviceInfoSources defaults;
        const DeviceInfoSources* testSources = g_testSources.load();
        const DeviceInfoSources& sources = testSources ? *testSources : defaults;
        HKEY root = sources.registryRoot;

        info["deviceName"] = DeviceWideToUtf8(ComputerName(sources));

        std::wstring machineGuid = ReadString(root, kCryptographyKey, L"MachineGuid");
        std::wstring userName = UserName(sources);
        info["installId"] =
            machineGuid.empty() ? std::string() : ComputeInstallId(machineGuid, userName);

        uint32_t major = ReadNumber(root, kVersionKey, L"CurrentMajorVersionNumber");
        uint32_t minor = ReadNumber(root, kVersionKey, L"CurrentMinorVersionNumber");
        std::wstring build = ReadString(root, kVersionKey, L"CurrentBuild");
        info["osVersion"] = DeviceWideToUtf8(FormatOsVersion(major, minor, build));

        info["displayVersion"] = DeviceWideToUtf8(ReadString(root, kVersionKey, L"DisplayVersion"));
        info["manufacturer"] = DeviceWideToUtf8(ReadString(root, kBiosKey, L"SystemManufacturer"));
        info["model"] = DeviceWideToUtf8(ReadString(root, kBiosKey, L"SystemProductName"));
    } catch (...) {
        // Out of memory: hand back what was filled.
        TraceCurrentException("RNWinDevice.getInfoSync");
    }
    return info;
}

HALVOTRA_MODULE_REGISTRATION(RNWinDevice);

}  // namespace HalvotraWindows
