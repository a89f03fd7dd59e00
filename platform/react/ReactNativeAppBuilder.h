#pragma once
// The application layer of the runtime: the app builder (activated by the class name
// "Microsoft.ReactNative.ReactNativeAppBuilder"), the Win32 application it builds, its host, the
// instance settings and the root view's options. Handles share their object, as projected types do.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appsdk/AppWindow.h"
#include "platform/react/Activation.h"
#include "platform/react/ReactInstance.h"
#include "platform/react/ReactModuleBuilder.h"

namespace Microsoft::ReactNative {

// The settings' provider list: a live view, so appends made through any copy are seen by all.
class PackageProviderCollection {
public:
    using Item = std::shared_ptr<IReactPackageProvider>;
    explicit PackageProviderCollection(std::shared_ptr<std::vector<Item>> items)
        : m_items(std::move(items)) {}
    void Append(Item provider) const;
    uint32_t Size() const;
    // Throws winrt::hresult_error(E_BOUNDS) past the end.
    Item GetAt(uint32_t index) const;
    std::vector<Item> GetView() const;

private:
    std::shared_ptr<std::vector<Item>> m_items;
};

class ReactInstanceSettings {
public:
    ReactInstanceSettings();

    PackageProviderCollection PackageProviders() const;
    std::wstring BundleRootPath() const;
    void BundleRootPath(std::wstring_view value) const;
    std::wstring JavaScriptBundleFile() const;
    void JavaScriptBundleFile(std::wstring_view value) const;
    bool UseFastRefresh() const;
    void UseFastRefresh(bool value) const;
    bool UseDirectDebugger() const;
    void UseDirectDebugger(bool value) const;
    bool UseDeveloperSupport() const;
    void UseDeveloperSupport(bool value) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

class ReactNativeHost {
public:
    explicit ReactNativeHost(ReactInstanceSettings settings) : m_settings(std::move(settings)) {}
    ReactInstanceSettings InstanceSettings() const { return m_settings; }

private:
    ReactInstanceSettings m_settings;
};

class ReactViewOptions {
public:
    ReactViewOptions();
    std::wstring ComponentName() const;
    void ComponentName(std::wstring_view value) const;

private:
    std::shared_ptr<std::wstring> m_componentName;
};

class ReactNativeWin32App {
public:
    Microsoft::ReactNative::ReactNativeHost ReactNativeHost() const;
    std::shared_ptr<Microsoft::UI::Windowing::AppWindow> AppWindow() const;
    Microsoft::ReactNative::ReactViewOptions ReactViewOptions() const;

    // On the window's thread: creates the runtime instance with the settings' package providers,
    // shows the window with the root view, and dispatches this thread's messages until the window
    // is destroyed. Throws winrt::hresult_error(E_ILLEGAL_METHOD_CALL) when called a second time or
    // from another thread.
    void Start() const;

    // The running instance (empty outside Start). For tests.
    std::shared_ptr<ReactInstance> Instance() const;

    struct State;
    explicit ReactNativeWin32App(std::shared_ptr<State> state) : m_state(std::move(state)) {}

private:
    std::shared_ptr<State> m_state;
};

class ReactNativeAppBuilder {
public:
    // Activates "Microsoft.ReactNative.ReactNativeAppBuilder"; throws winrt::hresult_error when the
    // class cannot be activated.
    ReactNativeAppBuilder();
    // Builds the application and its window (hidden) on the calling thread, which must be the
    // thread that later calls Start.
    ReactNativeWin32App Build() const;

    // The class's activation factory.
    static std::shared_ptr<winrt::IInspectable> ActivateDefault();

private:
    std::shared_ptr<winrt::IInspectable> m_object;
};

}  // namespace Microsoft::ReactNative
