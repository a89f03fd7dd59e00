#pragma once
// MeetWebViewControl: meeting pages in a browser inside a popup window of its own, owned by the
// main window, that lies over the main window's client area less two reserved bands and follows
// it. The meeting is the origin where the latest open or navigate landed, the server's redirects
// included; a page reached from there through a link or a script on another origin is not the
// meeting. Only pages of the meeting's origin get the open script (after each completed
// navigation), have their messages reported and get camera and microphone without a prompt
// (everything else gets the browser's own prompt). A request for a new window opens nothing and
// is reported; source changes and browser process failures are reported too. open and navigate
// take http and https URLs only, and about:blank to clear the view.
#include <windows.h>

#include <memory>
#include <string>

#include "platform/react/EventSource.h"
#include "platform/react/ModuleRegistrar.h"

namespace HalvotraWindows {

inline constexpr UINT_PTR kMeetPlacementSubclassId = 0xB2FE;
inline constexpr wchar_t kMeetHostClassName[] = L"HalvotraMeetWebViewHost";
inline constexpr wchar_t kMeetHostTitle[] = L"Halvotra Meeting";

class MeetWebViewControl : public std::enable_shared_from_this<MeetWebViewControl> {
public:
    static void RegisterMembers(Microsoft::ReactNative::ModuleRegistrar<MeetWebViewControl>& r);

    MeetWebViewControl() = default;
    MeetWebViewControl(const MeetWebViewControl&) = delete;
    MeetWebViewControl& operator=(const MeetWebViewControl&) = delete;

    void Initialize(const Microsoft::ReactNative::ReactContext& context);
    void open(std::string url, std::string script,
              Microsoft::ReactNative::ReactPromise<bool> promise);
    void navigate(std::string url);
    // Runs script in the page; it posts no web message.
    void postMessage(std::string script);
    // layout: optional "visible", "reservedTop", "reservedBottom".
    void setLayout(Microsoft::ReactNative::JSValue layout);
    void close();
    void addListener(std::string eventName);
    void removeListeners(double count);

    Microsoft::ReactNative::ReactEvent<std::string> meetWebViewMessage;
    Microsoft::ReactNative::ReactEvent<std::string> meetWebViewOpenWindow;
    Microsoft::ReactNative::ReactEvent<std::string> meetWebViewNavigation;
    Microsoft::ReactNative::ReactEvent<Microsoft::ReactNative::JSValueObject> meetWebViewTerminated;

private:
    Microsoft::ReactNative::ReactContext m_context;
    struct Revokers {
        EventRevoker message;
        EventRevoker openWindow;
        EventRevoker navigation;
        EventRevoker terminated;
    } m_revokers;
};

// Releases the view and the host window and forgets every stored value, environment and host
// window class included. For tests, on the main thread.
void ResetMeetViewForTesting();

}  // namespace HalvotraWindows
