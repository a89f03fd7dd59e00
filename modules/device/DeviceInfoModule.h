#pragma once
// RNWinDevice: device name, install identifier, Windows version and BIOS names, read afresh on
// every call. A value that cannot be read is an empty string; nothing is reported as an error.
#include <windows.h>

#include "platform/react/ModuleRegistrar.h"

namespace HalvotraWindows {

class RNWinDevice {
public:
    static void RegisterMembers(Microsoft::ReactNative::ModuleRegistrar<RNWinDevice>& r) {
        r.SyncMethod(L"getInfoSync", &RNWinDevice::getInfoSync);
    }

    // "deviceName", "installId", "osVersion", "displayVersion", "manufacturer", "model".
    Microsoft::ReactNative::JSValueObject getInfoSync() noexcept;
};

// Where getInfoSync reads from. The registry paths are opened below registryRoot.
struct DeviceInfoSources {
    HKEY registryRoot = HKEY_LOCAL_MACHINE;
    BOOL(WINAPI* getComputerNameEx)(COMPUTER_NAME_FORMAT, LPWSTR, LPDWORD) = ::GetComputerNameExW;
    BOOL(WINAPI* getComputerName)(LPWSTR, LPDWORD) = ::GetComputerNameW;
    BOOL(WINAPI* getUserName)(LPWSTR, LPDWORD) = ::GetUserNameW;
};

// Test seam: getInfoSync reads through `sources` (which must outlive its use) until it is called
// again with nullptr.
void SetDeviceInfoSourcesForTesting(const DeviceInfoSources* sources) noexcept;

}  // namespace HalvotraWindows
