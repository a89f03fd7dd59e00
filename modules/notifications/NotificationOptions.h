#pragma once
// How RNWinNotifications reads the options of displayNotification and the arguments of a click.
// No Windows header: these are pure rules.
#include <map>
#include <string>

#include "platform/react/JSValue.h"

namespace HalvotraWindows {

// The category that asks for the incoming-call form (compared byte for byte).
inline constexpr char kIncomingCallCategory[] = "HALVOTRA_INCOMING_CALL";

// Activation argument keys and the actions put on a notification and its buttons.
inline constexpr wchar_t kActionArgument[] = L"action";
inline constexpr wchar_t kCallIdArgument[] = L"callId";
inline constexpr char kOpenAction[] = "open";
inline constexpr char kAnswerAction[] = "answer";
inline constexpr char kDeclineAction[] = "decline";

// The options of one notification. Anything but an object reads as an empty object; a missing or
// Null text reads as "", any other value as its text; flags read by JSValue's boolean rule.
struct NotificationOptions {
    std::string id;
    std::string title;
    std::string subtitle;
    std::string body;
    std::string categoryId;
    // "data"."callId"; "data" that is not an object counts as missing.
    std::string callId;
    bool silent = false;

    // The category asks for it and there is a call to answer.
    bool IsIncomingCall() const { return categoryId == kIncomingCallCategory && !callId.empty(); }
};

// "suppressWhenVisible", read on its own: a suppressed notification reads nothing else.
bool ReadSuppressWhenVisible(const Microsoft::ReactNative::JSValue& options) noexcept;
NotificationOptions ReadNotificationOptions(const Microsoft::ReactNative::JSValue& options);

// What one click on a notification asks for.
struct NotificationClick {
    std::string action{kOpenAction};
    std::string callId;

    // The body and Answer bring the main window forward; Decline and anything else do not.
    bool RaisesWindow() const { return action == kOpenAction || action == kAnswerAction; }
    // Only a click that names a call reaches JavaScript.
    bool ReachesJavaScript() const { return !callId.empty(); }
};

// A missing "action" is a click on the body; a missing "callId" names no call.
NotificationClick ReadNotificationClick(const std::map<std::wstring, std::wstring>& arguments);

}  // namespace HalvotraWindows
