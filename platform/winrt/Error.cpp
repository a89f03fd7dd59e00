#include "platform/winrt/Error.h"

#include <new>
#include <stdexcept>

#include "common/Text.h"

namespace winrt {

std::wstring SystemMessageText(HRESULT code) {
    wchar_t* buffer = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                        FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length = FormatMessageW(flags, nullptr, static_cast<DWORD>(code), 0,
                                  reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 && HRESULT_FACILITY(code) == FACILITY_WIN32) {
        length = FormatMessageW(flags, nullptr, HRESULT_CODE(code), 0,
                                reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    }
    std::wstring text;
    if (length != 0 && buffer) text.assign(buffer, length);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t' || text.back() == L'\r' ||
                             text.back() == L'\n' || text.back() == L'\0')) {
        text.pop_back();
    }
    return text;
}

hresult_error::hresult_error(HRESULT code, std::wstring message)
    : m_code(code), m_message(std::move(message)), m_what(HalvotraWindows::WideToUtf8(m_message)) {}

void throw_hresult(HRESULT code) { throw hresult_error(code); }

void throw_last_error() { throw_hresult(HRESULT_FROM_WIN32(GetLastError())); }

hresult_error to_hresult_error() noexcept {
    try {
        throw;
    } catch (const hresult_error& e) {
        return e;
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
