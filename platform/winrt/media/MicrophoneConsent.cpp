#include "platform/winrt/media/MicrophoneConsent.h"

#include <windows.h>

namespace winrt::Windows::Media::Capture::impl {

namespace {

// Where Windows keeps the user's microphone privacy choices.
struct ConsentPlace {
    bool machine;  // HKEY_LOCAL_MACHINE, else HKEY_CURRENT_USER
    const wchar_t* key;
};
constexpr wchar_t kConsentKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\"
    L"microphone";
constexpr wchar_t kConsentKeyDesktop[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\"
    L"microphone\\NonPackaged";
const ConsentPlace kConsentPlaces[] = {
    {true, kConsentKey},
    {false, kConsentKey},
    {false, kConsentKeyDesktop},
};

}  // namespace

bool MicrophoneDenied() {
    for (const auto& place : kConsentPlaces) {
        wchar_t value[32] = {};
        DWORD size = sizeof value;
        if (RegGetValueW(place.machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, place.key,
                         L"Value", RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS &&
            _wcsicmp(value, L"Deny") == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace winrt::Windows::Media::Capture::impl
