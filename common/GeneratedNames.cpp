#include "common/GeneratedNames.h"

#include <windows.h>
#include <objbase.h>

#include <cwchar>

#include "common/HResultFailure.h"

namespace HalvotraWindows {

namespace {

GUID NewGuid() {
    GUID guid{};
    const HRESULT created = CoCreateGuid(&guid);
    if (FAILED(created)) throw HResultFailure(created);
    return guid;
}

}  // namespace

std::wstring GuidHex16() {
    const GUID guid = NewGuid();
    wchar_t buffer[64] = {};
    std::swprintf(buffer, 64, L"%08lX%04hX%04hX", guid.Data1, guid.Data2, guid.Data3);
    return buffer;
}

std::wstring GuidHex20() {
    const GUID guid = NewGuid();
    wchar_t buffer[64] = {};
    std::swprintf(buffer, 64, L"%08lX%04hX%04hX%02X%02X", guid.Data1, guid.Data2, guid.Data3,
                  static_cast<unsigned>(guid.Data4[0]), static_cast<unsigned>(guid.Data4[1]));
    return buffer;
}

}  // namespace HalvotraWindows
