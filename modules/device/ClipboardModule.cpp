#include "modules/device/ClipboardModule.h"

#include <windows.h>

#include <cstring>

#include "common/Handles.h"
#include "common/Text.h"
#include "common/Trace.h"
#include "common/MainWindow.h"

namespace HalvotraWindows {

namespace {

constexpr int kOpenAttempts = 5;
constexpr DWORD kRetryDelayMs = 20;

}  // namespace

bool WithClipboard(const std::function<bool()>& action) noexcept {
    HWND owner = MainWindowHandle;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (const UniqueClipboard clipboard = ScopedOpenClipboard(owner)) {
            try {
                return action ? action() : false;
            } catch (...) {
                TraceCurrentException("WithClipboard");
                return false;
            }
        }
        Sleep(kRetryDelayMs);
    }
    TraceCode("WithClipboard OpenClipboard", GetLastError());
    return false;
}

bool WriteClipboardText(const std::wstring& text) {
    if (!EmptyClipboard()) return false;
    // The whole text with its NUL, embedded NULs included.
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    UniqueGlobalMemory block(GlobalAlloc(GMEM_MOVEABLE, bytes));
    if (!block) return false;
    {
        const UniqueGlobalLock data = ScopedGlobalLock(block.Get());
        if (!data) return false;
        std::memcpy(data.Get(), text.c_str(), bytes);
    }
    if (!SetClipboardData(CF_UNICODETEXT, block.Get())) return false;
    // The clipboard owns the block now.
    block.Release();
    return true;
}

bool ReadClipboardText(std::string& text) {
    HANDLE handle = GetClipboardData(CF_UNICODETEXT);
    if (!handle) return false;
    return ReadTextBlock(handle, text);
}

bool ReadTextBlock(void* block, std::string& text) {
    const UniqueGlobalLock locked = ScopedGlobalLock(block);
    if (!locked) return false;
    const auto* data = static_cast<const wchar_t*>(locked.Get());
    // Stop at the first NUL, and never read past the block when it lacks one.
    size_t capacity = GlobalSize(block) / sizeof(wchar_t);
    size_t length = 0;
    while (length < capacity && data[length] != L'\0') ++length;
    text = WideToUtf8(std::wstring_view(data, length));
    return true;
}

void RNWinClipboard::Initialize(const Microsoft::ReactNative::ReactContext& context) {
    m_context = context;
}

void RNWinClipboard::setString(std::string text) noexcept {
    try {
        std::wstring wide = Utf8ToWide(text);
        WithClipboard([&wide] { return WriteClipboardText(wide); });
    } catch (...) {
        // Fire-and-forget: JavaScript hears of no failure.
        TraceCurrentException("RNWinClipboard.setString");
    }
}

void RNWinClipboard::getString(Microsoft::ReactNative::ReactPromise<std::string> promise) noexcept {
    std::string text;
    try {
        WithClipboard([&text] { return ReadClipboardText(text); });
    } catch (...) {
        TraceCurrentException("RNWinClipboard.getString");
        text.clear();
    }
    promise.Resolve(text);
}

HALVOTRA_MODULE_REGISTRATION(RNWinClipboard);

}  // namespace HalvotraWindows
