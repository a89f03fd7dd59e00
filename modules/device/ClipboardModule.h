#pragma once
// RNWinClipboard: Unicode clipboard text (CF_UNICODETEXT only). Every access opens the clipboard
// with a few short retries, so that a brief hold by another program is waited out, and always
// closes it again.
#include <functional>
#include <string>

#include "platform/react/ModuleRegistrar.h"

namespace HalvotraWindows {

class RNWinClipboard {
public:
    static void RegisterMembers(Microsoft::ReactNative::ModuleRegistrar<RNWinClipboard>& r) {
        r.Initializer(&RNWinClipboard::Initialize);
        r.Method(L"setString", &RNWinClipboard::setString);
        r.Method(L"getString", &RNWinClipboard::getString);
    }

    void Initialize(const Microsoft::ReactNative::ReactContext& context);
    // Replaces the clipboard with the text; nothing reaches JavaScript.
    void setString(std::string text) noexcept;
    // Resolves the clipboard's text up to its first NUL, or "" when there is none or the
    // clipboard stays busy. Never rejects.
    void getString(Microsoft::ReactNative::ReactPromise<std::string> promise) noexcept;

private:
    Microsoft::ReactNative::ReactContext m_context;
};

// Opens the clipboard (owner: the main window, or none), up to 5 attempts 20 ms apart, runs the
// action and closes it. True only when it was opened and the action returned true; an action that
// throws, or an empty one, counts as false.
bool WithClipboard(const std::function<bool()>& action) noexcept;

// Actions for an open clipboard.
bool WriteClipboardText(const std::wstring& text);
bool ReadClipboardText(std::string& text);

// The UTF-16 text of a global memory block (a clipboard's Unicode text) up to its first NUL, or
// all of its whole units when it has none (other programs may leave out the NUL), in UTF-8.
// False when the block cannot be locked.
bool ReadTextBlock(void* block, std::string& text);

}  // namespace HalvotraWindows
