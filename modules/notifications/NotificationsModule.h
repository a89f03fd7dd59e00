#pragma once
// RNWinNotifications: app notifications from JavaScript (plain ones and incoming calls with Answer
// and Decline), removal by tag or all at once, and the user's clicks on them. A click on a
// notification or on Answer brings the main window forward; a click that names a call is then
// reported as "callNotificationAction" through a process-wide event bound to the newest module.
#include <functional>
#include <memory>
#include <string>

#include "platform/react/EventSource.h"
#include "platform/react/ModuleRegistrar.h"

namespace HalvotraWindows {

// Registers the process for notification activation: the first call does the work (later and
// concurrent callers wait for it), every later call returns at once. A failure is only recorded
// (requestPermission falls back on it); there is no second attempt.
void EnsureRegistered() noexcept;

// Receives (action, callId, actionId) of a click that names a call.
using NotificationActionSink = std::function<void(std::string, std::string, std::string)>;
// A copy of the current binding; empty when no module object is bound.
NotificationActionSink CopyNotificationActionSink();

class RNWinNotifications : public std::enable_shared_from_this<RNWinNotifications> {
public:
    static void RegisterMembers(Microsoft::ReactNative::ModuleRegistrar<RNWinNotifications>& r) {
        r.Initializer(&RNWinNotifications::Initialize);
        r.Method(L"requestPermission", &RNWinNotifications::requestPermission);
        r.Method(L"displayNotification", &RNWinNotifications::displayNotification);
        r.Method(L"cancelAll", &RNWinNotifications::cancelAll);
        r.Method(L"cancelNotification", &RNWinNotifications::cancelNotification);
        r.Method(L"setBadgeCount", &RNWinNotifications::setBadgeCount);
        r.Method(L"addListener", &RNWinNotifications::addListener);
        r.Method(L"removeListeners", &RNWinNotifications::removeListeners);
        r.Event(L"callNotificationAction", &RNWinNotifications::callNotificationAction);
    }

    RNWinNotifications() = default;
    RNWinNotifications(const RNWinNotifications&) = delete;
    RNWinNotifications& operator=(const RNWinNotifications&) = delete;

    // Registers for activation and binds the click event to this object.
    void Initialize(const Microsoft::ReactNative::ReactContext& context);
    // Whether notifications are enabled; asks the user nothing and never rejects.
    void requestPermission(Microsoft::ReactNative::ReactPromise<bool> promise) noexcept;
    // True when shown, false when suppressed because the main window is in front. A platform
    // failure rejects with the platform's message (its code in hexadecimal where the system has
    // no text), any other failure with "NOTIFICATION_FAILED". Shows only after the removals asked
    // for before it have taken effect, so that they cannot remove what it shows; the promise is
    // then settled later.
    void displayNotification(Microsoft::ReactNative::JSValue options,
                             Microsoft::ReactNative::ReactPromise<bool> promise) noexcept;
    // Start a removal and let it run; its outcome is not observed. It takes effect after the
    // shows and removals asked for before it, and before those asked for after it.
    void cancelAll() noexcept;
    void cancelNotification(std::string id) noexcept;
    void setBadgeCount(double count) noexcept;
    void addListener(std::string eventName) noexcept;
    void removeListeners(double count) noexcept;

    Microsoft::ReactNative::ReactEvent<Microsoft::ReactNative::JSValueObject>
        callNotificationAction;

private:
    void EmitNotificationAction(std::string action, std::string callId, std::string actionId);

    Microsoft::ReactNative::ReactContext m_context;
    EventRevoker m_notificationAction;
};

}  // namespace HalvotraWindows
