/*
 * Builds each trace line in UTF-8, converts it to UTF-16 and hands it to OutputDebugStringW. Every
 * entry point is noexcept and drops the line when memory runs out.
 */
#include "common/Trace.h"

#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>

#include "common/Text.h"

namespace HalvotraWindows {

void Trace(std::string_view where, std::string_view what) noexcept {
    try {
        std::string line = "Halvotra: ";
        line.append(where).append(": ").append(what).append("\n");
        OutputDebugStringW(Utf8ToWide(line).c_str());
    } catch (...) {
        // Out of memory while tracing: there is nothing left to report it with.
    }
}

void TraceCode(std::string_view where, unsigned long code) noexcept {
    char text[16];
    // A 32-bit code prints as eight hex digits, so 5 becomes "0x00000005".
    std::snprintf(text, sizeof text, "0x%08lX", code);
    Trace(where, text);
}

void TraceCurrentException(std::string_view where) noexcept {
    try {
        // Rethrows the exception being handled. With none, throw; calls std::terminate.
        throw;
    } catch (const std::exception& failure) {
        Trace(where, failure.what());
    } catch (...) {
        Trace(where, "unknown exception");
    }
}

}  // namespace HalvotraWindows
