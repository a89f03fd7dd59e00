#include "modules/notifications/NotificationsModule.h"

#include <windows.h>

#include <functional>
#include <mutex>
#include <utility>

#include "common/Text.h"
#include "common/Trace.h"
#include "common/MainWindow.h"
#include "modules/notifications/NotificationOptions.h"
#include "platform/appsdk/AppNotification.h"
#include "platform/react/EventSource.h"
#include "platform/react/RejectFailure.h"

namespace HalvotraWindows {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueObject;
using Microsoft::ReactNative::ReactContext;
using Microsoft::ReactNative::ReactPromise;
using Microsoft::Windows::AppNotifications::AppNotification;
using Microsoft::Windows::AppNotifications::AppNotificationActivatedEventArgs;
using Microsoft::Windows::AppNotifications::AppNotificationManager;
using Microsoft::Windows::AppNotifications::AppNotificationSetting;
using Microsoft::Windows::AppNotifications::Builder::AppNotificationBuilder;
using Microsoft::Windows::AppNotifications::Builder::AppNotificationButton;
using Microsoft::Windows::AppNotifications::Builder::AppNotificationScenario;
using winrt::Windows::Foundation::IAsyncAction;

namespace {

std::once_flag registrationOnce;
// Written inside the one-time registration only, read after EnsureRegistered has returned.
bool notificationsRegistered = false;

// Bound to the module object initialised last; raised on the platform's thread.
EventSource<std::string, std::string, std::string> notificationActionSource(
    "callNotificationAction");

// The platform removes notifications asynchronously: left alone, a removal could take effect
// after a show that JavaScript asked for later, and remove it (an incoming call re-shown under the
// tag just cancelled would be lost). Shows and removals therefore take effect one at a time in the
// order they were asked for: one that finds an earlier one still running is chained behind it.
// `orderTail` is the chain's last link; nothing is pending once it is done.
std::mutex orderMutex;
IAsyncAction orderTail;

bool EarlierWorkPending() {
    return orderTail && !orderTail.IsDone();
}

// Waits for the earlier link; its failure was its own (a removal's outcome is not observed).
IAsyncAction AfterEarlier(IAsyncAction earlier) {
    try {
        co_await earlier;
    } catch (...) {
        TraceCurrentException("notification removal");
    }
}

IAsyncAction RemoveAfter(IAsyncAction earlier, std::function<IAsyncAction()> start) {
    co_await AfterEarlier(std::move(earlier));
    co_await start();
}

void ShowAndSettle(const AppNotification& notification,
                   const ReactPromise<bool>& promise) noexcept {
    try {
        AppNotificationManager::Default().Show(notification);
        promise.Resolve(true);
    } catch (...) {
        RejectFailure(promise, "NOTIFICATION_FAILED");
    }
}

IAsyncAction ShowAfter(IAsyncAction earlier, AppNotification notification,
                       ReactPromise<bool> promise) {
    co_await AfterEarlier(std::move(earlier));
    ShowAndSettle(notification, promise);
}

void StartRemoval(std::function<IAsyncAction()> start) {
    std::lock_guard lock(orderMutex);
    orderTail = EarlierWorkPending() ? RemoveAfter(orderTail, std::move(start)) : start();
}

// Shows at once when nothing is pending (the promise is settled before the method returns);
// otherwise after the earlier removals, settling the promise then.
void ShowInOrder(const AppNotification& notification, const ReactPromise<bool>& promise) {
    std::lock_guard lock(orderMutex);
    if (EarlierWorkPending()) {
        orderTail = ShowAfter(orderTail, notification, promise);
    } else {
        ShowAndSettle(notification, promise);
    }
}

// Runs on the platform's thread. The window comes forward before JavaScript hears of the click.
void OnNotificationInvoked(const AppNotificationManager&,
                           const AppNotificationActivatedEventArgs& args) noexcept {
    try {
        const auto* arguments = args.Arguments();
        if (!arguments) return;
        const NotificationClick click = ReadNotificationClick(*arguments);
        const HWND window = MainWindowHandle;
        if (click.RaisesWindow() && window) {
            if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
            SetForegroundWindow(window);
        }
        if (click.ReachesJavaScript()) {
            notificationActionSource.Raise(click.action, click.callId, click.action);
        }
    } catch (...) {
        // The platform hears of success whatever happened here.
        TraceCurrentException("notification activation");
    }
}

void RegisterWithNotificationManager() noexcept {
    try {
        AppNotificationManager manager = AppNotificationManager::Default();
        // The token is dropped: the handler stays for the life of the process, also when
        // Register fails below.
        manager.NotificationInvoked(&OnNotificationInvoked);
        manager.Register();
        notificationsRegistered = true;
    } catch (...) {
        TraceCurrentException("notification registration");
    }
}

bool MainWindowIsInFront() noexcept {
    const HWND window = MainWindowHandle;
    return window && !IsIconic(window) && GetForegroundWindow() == window;
}

AppNotificationButton CallButton(const wchar_t* content, const char* action,
                                 const std::wstring& callId) {
    AppNotificationButton button(content);
    button.AddArgument(kActionArgument, Utf8ToWide(action));
    button.AddArgument(kCallIdArgument, callId);
    return button;
}

AppNotification BuildNotification(const NotificationOptions& options) {
    AppNotificationBuilder builder;
    if (!options.title.empty()) builder.AddText(Utf8ToWide(options.title));
    if (!options.subtitle.empty()) builder.AddText(Utf8ToWide(options.subtitle));
    builder.AddText(Utf8ToWide(options.body));
    if (options.silent) builder.MuteAudio();
    const std::wstring callId = Utf8ToWide(options.callId);
    builder.AddArgument(kActionArgument, Utf8ToWide(kOpenAction));
    if (!callId.empty()) builder.AddArgument(kCallIdArgument, callId);
    if (options.IsIncomingCall()) {
        builder.SetScenario(AppNotificationScenario::IncomingCall);
        builder.AddButton(CallButton(L"Answer", kAnswerAction, callId));
        builder.AddButton(CallButton(L"Decline", kDeclineAction, callId));
    }
    AppNotification notification = builder.BuildNotification();
    if (!options.id.empty()) notification.Tag(Utf8ToWide(options.id));
    return notification;
}

}  // namespace

void EnsureRegistered() noexcept {
    std::call_once(registrationOnce, RegisterWithNotificationManager);
}

NotificationActionSink CopyNotificationActionSink() {
    return notificationActionSource.Copy();
}

void RNWinNotifications::Initialize(const ReactContext& context) {
    m_context = context;
    EnsureRegistered();
    m_notificationAction = notificationActionSource.Bind(
        weak_from_this(), &RNWinNotifications::EmitNotificationAction);
}

void RNWinNotifications::EmitNotificationAction(std::string action, std::string callId,
                                                std::string actionId) {
    if (!callNotificationAction) return;
    callNotificationAction(JSValueObject{{"action", JSValue(std::move(action))},
                                         {"callId", JSValue(std::move(callId))},
                                         {"actionId", JSValue(std::move(actionId))}});
}

void RNWinNotifications::requestPermission(ReactPromise<bool> promise) noexcept {
    EnsureRegistered();
    bool enabled = false;
    try {
        enabled = AppNotificationManager::Default().Setting() == AppNotificationSetting::Enabled;
    } catch (...) {
        enabled = notificationsRegistered;
    }
    promise.Resolve(enabled);
}

void RNWinNotifications::displayNotification(JSValue options, ReactPromise<bool> promise) noexcept {
    try {
        EnsureRegistered();
        if (ReadSuppressWhenVisible(options) && MainWindowIsInFront()) {
            promise.Resolve(false);
            return;
        }
        const AppNotification notification = BuildNotification(ReadNotificationOptions(options));
        ShowInOrder(notification, promise);
    } catch (...) {
        RejectFailure(promise, "NOTIFICATION_FAILED");
    }
}

void RNWinNotifications::cancelAll() noexcept {
    try {
        StartRemoval([] { return AppNotificationManager::Default().RemoveAllAsync(); });
    } catch (...) {
        TraceCurrentException("cancelAll");
    }
}

void RNWinNotifications::cancelNotification(std::string id) noexcept {
    if (id.empty()) return;
    try {
        StartRemoval([tag = Utf8ToWide(id)] {
            return AppNotificationManager::Default().RemoveByTagAsync(tag);
        });
    } catch (...) {
        TraceCurrentException("cancelNotification");
    }
}

void RNWinNotifications::setBadgeCount(double) noexcept {}

void RNWinNotifications::addListener(std::string) noexcept {}

void RNWinNotifications::removeListeners(double) noexcept {}

HALVOTRA_MODULE_REGISTRATION(RNWinNotifications);

}  // namespace HalvotraWindows
