#pragma once
// Windows App SDK app notifications: the default manager, the notification builder and its
// buttons, the built notification and the arguments of an activation.
//
// Nothing of the system's notification service runs here, so the manager keeps an in-process
// notification centre: what is shown stays there (texts, muted audio, arguments, scenario,
// buttons, tag) until it is removed by tag or all at once. A shown notification replaces one shown
// earlier with the same non-empty tag, as the system's centre does.
//
// Test seams (NotificationCenterForTesting) read the centre, click a notification's body or one of
// its buttons, make Register, Setting or Show fail, and hold removals on the platform's thread. A
// click is raised on a thread-pool thread, as the service raises it on a thread of its own, and
// hands the handlers the arguments of what was clicked: the button's own for a button, the
// notification's for its body.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/winrt/Async.h"
#include "platform/winrt/Event.h"

namespace Microsoft::Windows::AppNotifications {

enum class AppNotificationSetting : int32_t {
    Enabled = 0,
    DisabledForApplication = 1,
    DisabledForUser = 2,
    DisabledByGroupPolicy = 3,
    DisabledByManifest = 4,
    Unsupported = 5,
};

namespace Builder {
enum class AppNotificationScenario : int32_t {
    Default = 0,
    Reminder = 1,
    Alarm = 2,
    IncomingCall = 3,
    Urgent = 4,
};
}  // namespace Builder

// Key-value arguments in the order they were added.
using AppNotificationArguments = std::vector<std::pair<std::wstring, std::wstring>>;

struct AppNotificationButtonContent {
    std::wstring Content;
    AppNotificationArguments Arguments;
    friend bool operator==(const AppNotificationButtonContent&,
                           const AppNotificationButtonContent&) = default;
};

// What a notification carries.
struct AppNotificationContent {
    std::vector<std::wstring> Texts;
    bool AudioMuted = false;
    AppNotificationArguments Arguments;
    Builder::AppNotificationScenario Scenario = Builder::AppNotificationScenario::Default;
    std::vector<AppNotificationButtonContent> Buttons;
};

// A built notification. Copies share one notification.
class AppNotification {
public:
    explicit AppNotification(AppNotificationContent content);

    std::wstring Tag() const;
    void Tag(std::wstring_view value);
    // Given by Show; 0 before.
    uint32_t Id() const;

    struct State;
    const std::shared_ptr<State>& Shared() const noexcept { return m_state; }

private:
    std::shared_ptr<State> m_state;
};

namespace Builder {

class AppNotificationButton {
public:
    explicit AppNotificationButton(std::wstring_view content);
    AppNotificationButton& AddArgument(std::wstring_view key, std::wstring_view value);
    const AppNotificationButtonContent& Content() const noexcept { return m_content; }

private:
    AppNotificationButtonContent m_content;
};

class AppNotificationBuilder {
public:
    AppNotificationBuilder() = default;
    AppNotificationBuilder& AddText(std::wstring_view text);
    AppNotificationBuilder& MuteAudio();
    AppNotificationBuilder& AddArgument(std::wstring_view key, std::wstring_view value);
    AppNotificationBuilder& SetScenario(AppNotificationScenario value);
    AppNotificationBuilder& AddButton(const AppNotificationButton& button);
    AppNotification BuildNotification() const;

private:
    AppNotificationContent m_content;
};

}  // namespace Builder

using AppNotificationArgumentMap = std::map<std::wstring, std::wstring>;

// What the handlers of NotificationInvoked receive for one activation.
class AppNotificationActivatedEventArgs {
public:
    explicit AppNotificationActivatedEventArgs(
        std::shared_ptr<const AppNotificationArgumentMap> arguments) noexcept
        : m_arguments(std::move(arguments)) {}
    // The activation's argument map; null when the platform offers none.
    const AppNotificationArgumentMap* Arguments() const noexcept { return m_arguments.get(); }

private:
    std::shared_ptr<const AppNotificationArgumentMap> m_arguments;
};

using winrt::event_token;

class AppNotificationManager;
using NotificationInvokedHandler =
    std::function<void(const AppNotificationManager&, const AppNotificationActivatedEventArgs&)>;

class AppNotificationManager {
public:
    static AppNotificationManager Default();

    // Handlers stay subscribed until the process ends. Each activation calls every handler on
    // the platform's thread; a handler's failure is reported to the platform only.
    event_token NotificationInvoked(NotificationInvokedHandler handler);
    void Register();
    AppNotificationSetting Setting() const;
    // Gives the notification its id and puts it in the centre. Throws winrt::hresult_error.
    void Show(const AppNotification& notification);
    winrt::Windows::Foundation::IAsyncAction RemoveAllAsync();
    winrt::Windows::Foundation::IAsyncAction RemoveByTagAsync(std::wstring tag);

private:
    AppNotificationManager() = default;
};

// One notification in the centre.
struct ShownAppNotification {
    uint32_t Id = 0;
    std::wstring Tag;
    AppNotificationContent Content;
};

struct NotificationCenterForTesting {
    // The centre's notifications in the order they were shown.
    static std::vector<ShownAppNotification> Shown();
    // Empties the centre, restores Setting and Show and lets held removals go; subscriptions and
    // the Register hook stay.
    static void Reset();

    // While held, removals that reach the platform's thread wait there before they take effect.
    static void HoldRemovals(bool held);
    // Removals started so far, and those that have taken effect.
    static int RemovalsStarted();
    static int RemovalsDone();

    // Runs inside every Register call; whatever it throws is Register's failure.
    static void SetRegisterHook(std::function<void()> hook);
    static int RegisterCalls();

    static void SetSetting(AppNotificationSetting value);
    // Reading Setting throws winrt::hresult_error(code); S_OK makes it readable again.
    static void SetSettingFailure(HRESULT code);
    // Show throws winrt::hresult_error(code); S_OK lets it succeed again.
    static void SetShowFailure(HRESULT code);
    // Show throws a failure that carries no result code (std::runtime_error).
    static void SetShowFailsWithoutCode(bool fails);

    // The user clicks a shown notification's body (no button) or one of its buttons. Completes
    // with the first failure a handler reported, or S_OK; fails with E_INVALIDARG when there is
    // no such notification or button.
    static winrt::Windows::Foundation::IAsyncOperation<HRESULT> Click(
        uint32_t id, std::optional<size_t> button = std::nullopt);
    // An activation with exactly these arguments (none at all for null).
    static winrt::Windows::Foundation::IAsyncOperation<HRESULT> Activate(
        std::shared_ptr<const AppNotificationArgumentMap> arguments);
};

}  // namespace Microsoft::Windows::AppNotifications
