#pragma once
// What the media stand-ins share: Media Foundation started once per process, and a thread's
// membership of the multithreaded apartment for the work they run on threads of their own.
#include <windows.h>
#include <objbase.h>

namespace winrt::Windows::Media::impl {

// Starts Media Foundation on first use (it is never shut down: sessions may outlive any owner).
// Throws hresult_error when it cannot start.
void EnsureMediaFoundation();

// Joins the calling thread to the multithreaded apartment for the object's lifetime.
class MtaScope {
public:
    MtaScope() noexcept : m_joined(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ~MtaScope() {
        if (m_joined) CoUninitialize();
    }
    MtaScope(const MtaScope&) = delete;
    MtaScope& operator=(const MtaScope&) = delete;

private:
    bool m_joined;
};

}  // namespace winrt::Windows::Media::impl
