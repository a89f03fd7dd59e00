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
        if (OpenClipboard(owner)) {
            bool result = false;
            try {
                result = action ? action() : false;
            } catch (...) {
                TraceCurrentException("WithClipboard");
                result = false;
            }
            CloseClipboard();
            return result;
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
    void* data = GlobalLock(block.Get());
    if (!data) return false;
    std::memcpy(data, text.c_str(), bytes);
    GlobalUnlock(block.Get());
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
    const auto* data = static_cast<const wchar_t*>(GlobalLock(block));
    if (!data) return false;
    // Stop at the first NUL, and never read past the block when it lacks one.
    size_t capacity = GlobalSize(block) / sizeof(wchar_t);
    size_t length = 0;
    while (length < capacity && data[length] != L'\0') ++length;
    try {
        text = WideToUtf8(std::wstring_view(data, length));
    } catch (...) {
        GlobalUnlock(block);
        throw;
    }
    GlobalUnlock(block);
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
