#pragma once
// CallEngineControl: the call engine page, handed over by JavaScript as HTML text, runs in a
// browser that is a child window of the main window. Every request under the engine's own https
// origin is answered from memory with that text. Normally the browser is 1 by 1 pixel at the
// bottom of the z-order; in video mode it covers the client area less two reserved bands, above
// the other children. Page messages raise "callEngineMessage"; postToEngine runs script in the
// page. The view lives until the process ends.
#include <windows.h>

#include <memory>
#include <string>

#include "platform/react/EventSource.h"
#include "platform/react/ModuleRegistrar.h"

namespace HalvotraWindows {

// The engine's own origin; no port, no trailing slash.
inline constexpr wchar_t kEngineOrigin[] = L"https://callengine.halvotra.internal";
inline constexpr wchar_t kEngineIndexUrl[] = L"https://callengine.halvotra.internal/index.html";
inline constexpr UINT_PTR kEngineLayoutSubclassId = 0xB1FE;

class CallEngineControl : public std::enable_shared_from_this<CallEngineControl> {
public:
    static void RegisterMembers(Microsoft::ReactNative::ModuleRegistrar<CallEngineControl>& r);

    CallEngineControl() = default;
    CallEngineControl(const CallEngineControl&) = delete;
    CallEngineControl& operator=(const CallEngineControl&) = delete;

    void Initialize(const Microsoft::ReactNative::ReactContext& context);
    void start(std::string html, Microsoft::ReactNative::ReactPromise<bool> promise);
    void postToEngine(std::string script);
    // layout: optional "mode" ("video"), "fullscreen", "reservedBottom", "reservedTop".
    void setLayout(Microsoft::ReactNative::JSValue layout);
    void reload();
    void openDevTools();
    void addListener(std::string eventName);
    void removeListeners(double count);

    Microsoft::ReactNative::ReactEvent<std::string> callEngineMessage;
    Microsoft::ReactNative::ReactEvent<Microsoft::ReactNative::JSValueObject> callEngineTerminated;

private:
    Microsoft::ReactNative::ReactContext m_context;
    EventRevoker m_message;
    EventRevoker m_terminated;
};

// Releases the view and forgets every stored value, as at process start (the main-window subclass
// is left to the window). For tests, on the main thread.
void ResetCallEngineForTesting();

}  // namespace HalvotraWindows
