#include "platform/appsdk/AppNotification.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "platform/winrt/Error.h"

namespace Microsoft::Windows::AppNotifications {

using winrt::Windows::Foundation::IAsyncAction;
using winrt::Windows::Foundation::IAsyncOperation;

struct AppNotification::State {
    mutable std::mutex mutex;
    AppNotificationContent content;
    std::wstring tag;
    uint32_t id = 0;
};

namespace {

// The process's notification centre and the manager's state.
struct Center {
    std::mutex mutex;
    std::vector<ShownAppNotification> shown;
    uint32_t lastId = 0;
    std::vector<NotificationInvokedHandler> handlers;
    int64_t lastToken = 0;
    std::function<void()> registerHook;
    int registerCalls = 0;
    AppNotificationSetting setting = AppNotificationSetting::Enabled;
    HRESULT settingFailure = S_OK;
    HRESULT showFailure = S_OK;
    bool showFailsWithoutCode = false;
    bool removalsHeld = false;
    std::condition_variable removalsReleased;
    int removalsStarted = 0;
    int removalsDone = 0;
};

Center& TheCenter() {
    static Center center;
    return center;
}

void AddArgumentTo(AppNotificationArguments& arguments, std::wstring_view key,
                   std::wstring_view value) {
    arguments.emplace_back(std::wstring(key), std::wstring(value));
}

std::shared_ptr<const AppNotificationArgumentMap> ToMap(const AppNotificationArguments& arguments) {
    auto map = std::make_shared<AppNotificationArgumentMap>();
    for (const auto& [key, value] : arguments) (*map)[key] = value;
    return map;
}

// Calls every handler on a thread-pool thread; the first failure a handler reports is the result.
IAsyncOperation<HRESULT> Raise(std::shared_ptr<const AppNotificationArgumentMap> arguments) {
    co_await winrt::resume_background();
    std::vector<NotificationInvokedHandler> handlers;
    {
        Center& center = TheCenter();
        std::lock_guard lock(center.mutex);
        handlers = center.handlers;
    }
    const AppNotificationManager manager = AppNotificationManager::Default();
    const AppNotificationActivatedEventArgs args(std::move(arguments));
    HRESULT result = S_OK;
    for (const auto& handler : handlers) {
        try {
            handler(manager, args);
        } catch (...) {
            const HRESULT code = winrt::to_hresult_error().code();
            if (result == S_OK) result = code;
        }
    }
    co_return result;
}

}  // namespace

AppNotification::AppNotification(AppNotificationContent content)
    : m_state(std::make_shared<State>()) {
    m_state->content = std::move(content);
}

std::wstring AppNotification::Tag() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->tag;
}

void AppNotification::Tag(std::wstring_view value) {
    std::lock_guard lock(m_state->mutex);
    m_state->tag = value;
}

uint32_t AppNotification::Id() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->id;
}

namespace Builder {

AppNotificationButton::AppNotificationButton(std::wstring_view content) {
    m_content.Content = content;
}

AppNotificationButton& AppNotificationButton::AddArgument(std::wstring_view key,
                                                          std::wstring_view value) {
    AddArgumentTo(m_content.Arguments, key, value);
    return *this;
}

AppNotificationBuilder& AppNotificationBuilder::AddText(std::wstring_view text) {
    m_content.Texts.emplace_back(text);
    return *this;
}

AppNotificationBuilder& AppNotificationBuilder::MuteAudio() {
    m_content.AudioMuted = true;
    return *this;
}

AppNotificationBuilder& AppNotificationBuilder::AddArgument(std::wstring_view key,
                                                            std::wstring_view value) {
    AddArgumentTo(m_content.Arguments, key, value);
    return *this;
}

AppNotificationBuilder& AppNotificationBuilder::SetScenario(AppNotificationScenario value) {
    m_content.Scenario = value;
    return *this;
}

AppNotificationBuilder& AppNotificationBuilder::AddButton(const AppNotificationButton& button) {
    m_content.Buttons.push_back(button.Content());
    return *this;
}

AppNotification AppNotificationBuilder::BuildNotification() const {
    return AppNotification(m_content);
}

}  // namespace Builder

AppNotificationManager AppNotificationManager::Default() {
    return AppNotificationManager();
}

event_token AppNotificationManager::NotificationInvoked(NotificationInvokedHandler handler) {
    Center& center = TheCenter();
    std::lock_guard lock(center.mutex);
    center.handlers.push_back(std::move(handler));
    return event_token{++center.lastToken};
}

void AppNotificationManager::Register() {
    std::function<void()> hook;
    {
        Center& center = TheCenter();
        std::lock_guard lock(center.mutex);
        ++center.registerCalls;
        hook = center.registerHook;
    }
    if (hook) hook();
}

AppNotificationSetting AppNotificationManager::Setting() const {
    Center& center = TheCenter();
    std::lock_guard lock(center.mutex);
    if (FAILED(center.settingFailure)) throw winrt::hresult_error(center.settingFailure);
    return center.setting;
}

void AppNotificationManager::Show(const AppNotification& notification) {
    Center& center = TheCenter();
    std::lock_guard lock(center.mutex);
    if (FAILED(center.showFailure)) throw winrt::hresult_error(center.showFailure);
    if (center.showFailsWithoutCode) throw std::runtime_error("notification could not be shown");
    AppNotification::State& state = *notification.Shared();
    std::lock_guard notificationLock(state.mutex);
    ShownAppNotification shown{++center.lastId, state.tag, state.content};
    state.id = shown.Id;
    if (!shown.Tag.empty()) {
        std::erase_if(center.shown,
                      [&](const ShownAppNotification& old) { return old.Tag == shown.Tag; });
    }
    center.shown.push_back(std::move(shown));
}

namespace {

void CountRemovalStarted() {
    Center& center = TheCenter();
    std::lock_guard lock(center.mutex);
    ++center.removalsStarted;
}

// On the platform's thread: waits while removals are held, then removes what `matches` selects.
template <class Matches>
void RemoveFromCenter(const Matches& matches) {
    Center& center = TheCenter();
    std::unique_lock lock(center.mutex);
    center.removalsReleased.wait(lock, [&] { return !center.removalsHeld; });
    std::erase_if(center.shown, matches);
    ++center.removalsDone;
}

}  // namespace

IAsyncAction AppNotificationManager::RemoveAllAsync() {
    CountRemovalStarted();
    co_await winrt::resume_background();
    RemoveFromCenter([](const ShownAppNotification&) { return true; });
}

IAsyncAction AppNotificationManager::RemoveByTagAsync(std::wstring tag) {
    CountRemovalStarted();
    co_await winrt::resume_background();
    RemoveFromCenter([&](const ShownAppNotification& old) { return old.Tag == tag; });
}

std::vector<ShownAppNotification> NotificationCenterForTesting::Shown() {
    Center& center = TheCenter();
    std::lock_guard lock(center.mutex);
    return center.shown;
}

void NotificationCenterForTesting::Reset() {
    Center& center = TheCenter();
    std::lock_guard lock(center.mutex);
    center.shown.clear();
    center.setting = AppNotificationSetting::Enabled;
    center.settingFailure = S_OK;
    center.showFailure = S_OK;
    center.showFailsWithoutCode = false;
    center.removalsHeld = false;
    center.removalsReleased.notify_all();
}

void NotificationCenterForTesting::HoldRemovals(bool held) {
    Center& center = TheCenter();
    {
        std::lock_guard lock(center.mutex);
        center.removalsHeld = held;
    }
    center.removalsReleased.notify_all();
}

int NotificationCenterForTesting::RemovalsStarted() {
    Center& center = TheCenter();
    std::lock_guard lock(center.mutex);
    return center.removalsStarted;
}

int NotificationCenterForTesting::RemovalsDone() {
    Center& center = TheCenter();
    std::lock_guard lock(center.mutex);
    return center.removalsDone;
}

void NotificationCenterForTesting::SetRegisterHook(std::function<void()> hook) {
    Center& center = TheCenter();
    std::lock_guard lock(center.mutex);
    center.registerHook = std::move(hook);
}

int NotificationCenterForTesting::RegisterCalls() {
    Center& center = TheCenter();
    std::lock_guard lock(center.mutex);
    return center.registerCalls;
}

void NotificationCenterForTesting::SetSetting(AppNotificationSetting value) {
    Center& center = TheCenter();
    std::lock_guard lock(center.mutex);
    center.setting = value;
}

void NotificationCenterForTesting::SetSettingFailure(HRESULT code) {
    Center& center = TheCenter();
    std::lock_guard lock(center.mutex);
    center.settingFailure = code;
}

void NotificationCenterForTesting::SetShowFailure(HRESULT code) {
    Center& center = TheCenter();
    std::lock_guard lock(center.mutex);
    center.showFailure = code;
}

void NotificationCenterForTesting::SetShowFailsWithoutCode(bool fails) {
    Center& center = TheCenter();
    std::lock_guard lock(center.mutex);
    center.showFailsWithoutCode = fails;
}

IAsyncOperation<HRESULT> NotificationCenterForTesting::Click(uint32_t id,
                                                             std::optional<size_t> button) {
    std::shared_ptr<const AppNotificationArgumentMap> arguments;
    {
        Center& center = TheCenter();
        std::lock_guard lock(center.mutex);
        const auto found = std::find_if(center.shown.begin(), center.shown.end(),
                                        [id](const ShownAppNotification& n) { return n.Id == id; });
        if (found != center.shown.end()) {
            const AppNotificationContent& content = found->Content;
            if (!button) {
                arguments = ToMap(content.Arguments);
            } else if (*button < content.Buttons.size()) {
                arguments = ToMap(content.Buttons[*button].Arguments);
            }
        }
    }
    if (!arguments) throw winrt::hresult_error(E_INVALIDARG);
    co_return co_await Raise(std::move(arguments));
}

IAsyncOperation<HRESULT> NotificationCenterForTesting::Activate(
    std::shared_ptr<const AppNotificationArgumentMap> arguments) {
    return Raise(std::move(arguments));
}

}  // namespace Microsoft::Windows::AppNotifications
