#include "platform/winrt/Error.h"

#include <cstdio>
#include <new>
#include <stdexcept>

#include "common/HResultFailure.h"
#include "common/SystemMessage.h"
#include "common/Text.h"

namespace winrt {

namespace {

// WinHTTP's own texts, for systems that have none for its codes (Wine has none at all).
struct WinHttpMessage {
    DWORD code;
    const wchar_t* text;
};
constexpr WinHttpMessage kWinHttpMessages[] = {
    {12001, L"No more handles could be generated at this time"},
    {12002, L"The operation timed out"},
    {12004, L"An internal error occurred in the Microsoft Windows HTTP Services"},
    {12005, L"The URL is invalid"},
    {12006, L"The URL does not use a recognized protocol"},
    {12007, L"The server name or address could not be resolved"},
    {12009, L"An invalid option value was specified"},
    {12011, L"The option value cannot be set"},
    {12012, L"The Microsoft Windows HTTP Services has been shut down"},
    {12015, L"The login attempt failed"},
    {12017, L"The operation has been canceled"},
    {12018, L"The type of handle supplied is incorrect for this operation"},
    {12019, L"The handle supplied is not in the correct state"},
    {12029, L"A connection with the server could not be established"},
    {12030, L"The connection with the server was terminated abnormally"},
    {12032, L"The request must be resent"},
    {12037, L"The date in the certificate is invalid or has expired"},
    {12038, L"The host name in the certificate is invalid or does not match"},
    {12044, L"A certificate is required to complete client authentication"},
    {12045, L"The certificate authority is invalid or incorrect"},
    {12057, L"Revocation information for the security certificate for this site is not available"},
    {12150, L"The requested header could not be located"},
    {12152, L"The server returned an invalid or unrecognized response"},
    {12156,
     L"The redirection failed because either the scheme changed or all attempts made to "
     L"redirect failed"},
    {12157, L"An error occurred in the secure channel support"},
    {12169, L"The certificate is invalid"},
    {12170, L"The certificate has been revoked"},
    {12175, L"A security error occurred"},
    {12181, L"The number of headers in the server response exceeds the limit"},
    {12182, L"The size of the headers in the server response exceeds the limit"},
    {12183, L"The size of a chunk header in the server response exceeds the limit"},
    {12184, L"The size of the response exceeds the limit for draining it"},
};

std::wstring WinHttpMessageText(HRESULT code) {
    DWORD value = static_cast<DWORD>(code);
    if (HRESULT_FACILITY(code) == FACILITY_WIN32 && (value & 0x80000000u))
        value = HRESULT_CODE(code);
    for (const auto& entry : kWinHttpMessages) {
        if (entry.code == value) return entry.text;
    }
    return {};
}

}  // namespace

std::wstring SystemMessageText(HRESULT code) {
    auto text = HalvotraWindows::SystemMessageTableText(static_cast<DWORD>(code));
    if ((!text || text->empty()) && HRESULT_FACILITY(code) == FACILITY_WIN32) {
        text = HalvotraWindows::SystemMessageTableText(HRESULT_CODE(code));
    }
    if (text && !text->empty()) return *text;
    return WinHttpMessageText(code);
}

hresult_error::hresult_error(HRESULT code, std::wstring message)
    : m_code(code), m_message(std::move(message)), m_what(HalvotraWindows::WideToUtf8(m_message)) {}

std::string PlatformMessage(const hresult_error& error) {
    if (!error.message().empty()) return HalvotraWindows::WideToUtf8(error.message());
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08X", static_cast<unsigned>(error.code()));
    return code;
}

void throw_hresult(HRESULT code) {
    throw hresult_error(code);
}

void throw_last_error() {
    throw_hresult(HRESULT_FROM_WIN32(GetLastError()));
}

hresult_error to_hresult_error() noexcept {
    try {
        throw;
    } catch (const hresult_error& e) {
        return e;
    } catch (const HalvotraWindows::HResultFailure& e) {
        return hresult_error(e.code());
    } catch (const std::bad_alloc&) {
        return hresult_error(E_OUTOFMEMORY);
    } catch (const std::out_of_range& e) {
        return hresult_error(E_BOUNDS, HalvotraWindows::Utf8ToWide(e.what()));
    } catch (const std::invalid_argument& e) {
        return hresult_error(E_INVALIDARG, HalvotraWindows::Utf8ToWide(e.what()));
    } catch (const std::exception& e) {
        return hresult_error(E_FAIL, HalvotraWindows::Utf8ToWide(e.what()));
    } catch (...) {
        return hresult_error(E_FAIL);
    }
}

}  // namespace winrt
