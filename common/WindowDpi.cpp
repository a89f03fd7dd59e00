/*
 * Reads a window's DPI through an atomically swappable reader, GetDpiForWindow by default, and
 * maps a zero reading to 96.
 */
#include "common/WindowDpi.h"

#include <atomic>

namespace HalvotraWindows {

namespace {

std::atomic<UINT(WINAPI*)(HWND)> g_dpiReader{nullptr};

}  // namespace

UINT WindowDpi(HWND window) noexcept {
    const auto reader = g_dpiReader.load();
    const UINT dpi = reader ? reader(window) : GetDpiForWindow(window);
    return dpi == 0 ? 96 : dpi;
}

void SetWindowDpiReaderForTesting(UINT(WINAPI* reader)(HWND)) noexcept {
    g_dpiReader = reader;
}

}  // namespace HalvotraWindows
