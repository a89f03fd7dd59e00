#pragma once
// A failed system call below the platform layer, carried by its HRESULT alone. The platform turns
// it into its own failure with the system's text for the code (winrt::to_hresult_error), so a
// caller above sees what a platform call failing with that code would give.
#include <windows.h>

#include <cstdio>
#include <exception>

namespace HalvotraWindows {

class HResultFailure : public std::exception {
public:
    explicit HResultFailure(HRESULT code) noexcept : m_code(code) {
        std::snprintf(m_what, sizeof(m_what), "HRESULT 0x%08X", static_cast<unsigned>(code));
    }
    HRESULT code() const noexcept { return m_code; }
    const char* what() const noexcept override { return m_what; }

private:
    HRESULT m_code;
    char m_what[24];
};

}  // namespace HalvotraWindows
