#pragma once
// A platform failure: an HRESULT and the system's message text for it.
#include <windows.h>

#include <exception>
#include <string>

#ifndef E_BOUNDS
#define E_BOUNDS ((HRESULT)0x8000000BL)
#endif
// An object used after its Close.
#ifndef RO_E_CLOSED
#define RO_E_CLOSED ((HRESULT)0x80000013L)
#endif

namespace winrt {

// The system's message text for an HRESULT (or a Win32 code wrapped in one), trailing white space
// removed; the text of a table of our own where the system has none; empty when neither has one.
std::wstring SystemMessageText(HRESULT code);

class hresult_error : public std::exception {
public:
    explicit hresult_error(HRESULT code) : hresult_error(code, SystemMessageText(code)) {}
    hresult_error(HRESULT code, std::wstring message);
    HRESULT code() const noexcept { return m_code; }
    const std::wstring& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    HRESULT m_code;
    std::wstring m_message;
    std::string m_what;
};

[[noreturn]] void throw_hresult(HRESULT code);
inline void check_hresult(HRESULT code) {
    if (FAILED(code)) throw_hresult(code);
}
// Throws HRESULT_FROM_WIN32(GetLastError()).
[[noreturn]] void throw_last_error();

// The text a caller shows for a platform failure, in UTF-8: the failure's message, or its code
// as "0x%08X" (for example "0x88982F50") when the system has no text for it.
std::string PlatformMessage(const hresult_error& error);

// Maps the exception in flight to a platform failure: hresult_error as it is, a failed system
// call from below the platform (HalvotraWindows::HResultFailure) to its code with the system's
// text, a standard-library failure to E_INVALIDARG (invalid_argument), E_BOUNDS (out_of_range) or
// E_OUTOFMEMORY (bad_alloc), anything else to E_FAIL, each with its own text.
hresult_error to_hresult_error() noexcept;

}  // namespace winrt
