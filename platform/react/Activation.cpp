/*
 * Keeps a process-wide, mutex-guarded map from runtime class names to factories, beside a map of
 * forced failures. The registry is built on first use with two built-in classes, and
 * RegisterActivatableClass adds or replaces entries. ActivateInstance checks forced failures,
 * looks up the factory and then the environment list, and calls the factory outside the lock.
 */
#include "platform/react/Activation.h"

#include <map>
#include <mutex>

#include "platform/react/ReactNativeAppBuilder.h"
#include "platform/react/SvgPackageProvider.h"
#include "platform/winrt/Error.h"

namespace winrt {

namespace {

struct Registry {
    std::mutex mutex;
    // std::less<> lets find take a wstring_view without building a wstring.
    std::map<std::wstring, ActivationFactory, std::less<>> factories;
    std::map<std::wstring, HRESULT, std::less<>> failures;

    Registry() {
        // The classes of the libraries that ship beside the executable.
        factories[L"Microsoft.ReactNative.ReactNativeAppBuilder"] =
            Microsoft::ReactNative::ReactNativeAppBuilder::ActivateDefault;
        factories[L"RNSVG.ReactPackageProvider"] = RNSVG::ActivateReactPackageProvider;
    }
};

Registry& TheRegistry() {
    // A function-local static, so registrations made from other static initialisers find it
    // already built.
    static Registry registry;
    return registry;
}

bool ListedInEnvironment(std::wstring_view className) {
    const DWORD length = GetEnvironmentVariableW(L"HALVOTRA_FAKE_UNREGISTERED_CLASSES", nullptr, 0);
    if (length == 0) return false;
    std::wstring list(length, L'\0');
    list.resize(
        GetEnvironmentVariableW(L"HALVOTRA_FAKE_UNREGISTERED_CLASSES", list.data(), length));
    size_t start = 0;
    // The <= lets a trailing empty piece be compared too. For "A;B" it checks "A", then "B", then
    // stops at start 4.
    while (start <= list.size()) {
        size_t end = list.find(L';', start);
        if (end == std::wstring::npos) end = list.size();
        if (std::wstring_view(list).substr(start, end - start) == className) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

void RegisterActivatableClass(std::wstring className, ActivationFactory factory) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.factories[std::move(className)] = std::move(factory);
}

std::shared_ptr<IInspectable> ActivateInstance(std::wstring_view className) {
    ActivationFactory factory;
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        if (auto it = registry.failures.find(className); it != registry.failures.end()) {
            // A forced failure wins even over a registered factory.
            throw_hresult(it->second);
        }
        if (auto it = registry.factories.find(className); it != registry.factories.end()) {
            // The factory is copied so it runs after the lock is released; a factory that
            // activates another class therefore cannot deadlock on this non-recursive mutex.
            factory = it->second;
        }
    }
    if (!factory || ListedInEnvironment(className)) throw_hresult(REGDB_E_CLASSNOTREG);
    auto object = factory();
    // A factory returning null is reported as E_NOINTERFACE, kept apart from an unknown class.
    if (!object) throw_hresult(E_NOINTERFACE);
    return object;
}

void SetActivationFailureForTesting(std::wstring className, HRESULT code) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // S_OK erases the entry; a name with no entry is left alone.
    if (code == S_OK) {
        registry.failures.erase(className);
    } else {
        registry.failures[std::move(className)] = code;
    }
}

}  // namespace winrt
