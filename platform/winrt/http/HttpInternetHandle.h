#pragma once
// The owner of a WinHTTP handle (session, connection or request).
#include <windows.h>
#include <winhttp.h>

#include "common/Handles.h"

namespace winrt::Windows::Web::Http {

struct InternetHandleTraits {
    using pointer = HINTERNET;
    static pointer Invalid() noexcept { return nullptr; }
    static void Close(pointer handle) noexcept { WinHttpCloseHandle(handle); }
};
using InternetHandle = HalvotraWindows::UniqueHandle<InternetHandleTraits>;

}  // namespace winrt::Windows::Web::Http
