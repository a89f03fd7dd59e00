#pragma once
// The helper layer's module registration: a module lists its members in declaration order in
//   static void RegisterMembers(Microsoft::ReactNative::ModuleRegistrar<Module>& r);
// and publishes a ModuleRegistration node built with MakeModuleProvider<Module>.
//
//   r.Initializer(&M::Initialize);                 // collected, handed over after all others
//   r.Method(L"set", &M::set);                     // void (A...)                -> fire-and-forget
//   r.Method(L"exists", &M::exists);               // void (A..., ReactPromise<T>) -> promise
//   r.SyncMethod(L"getAllSync", &M::getAllSync);   // R (A...)                   -> synchronous
//   r.Event(L"fileDrop", &M::fileDrop);            // ReactEvent<T> field        -> emits the event
//
// Parameters are std::string, double or JSValue (by value or const reference), read from the
// argument array in order; a missing item reads as the empty value, extra items are dropped.
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/react/ReactModuleBuilder.h"

namespace Microsoft::ReactNative {

inline constexpr wchar_t kDefaultEventEmitterName[] = L"RCTDeviceEventEmitter";

// An event callback field: empty until the runtime initialises the module.
template <class T>
using ReactEvent = std::function<void(T)>;

namespace detail {

template <class T>
struct ArgumentReader;
template <>
struct ArgumentReader<std::string> {
    static std::string Read(const JSValue& v) { return v.AsParameterString(); }
};
template <>
struct ArgumentReader<double> {
    static double Read(const JSValue& v) noexcept { return v.AsParameterDouble(); }
};
template <>
struct ArgumentReader<JSValue> {
    static JSValue Read(const JSValue& v) { return v; }
};

template <class T>
struct IsPromise : std::false_type {};
template <class T>
struct IsPromise<ReactPromise<T>> : std::true_type {};

// Whether a parameter list ends in a promise; false for an empty list.
template <class Params, size_t Count = std::tuple_size_v<Params>>
struct EndsWithPromise : IsPromise<std::tuple_element_t<Count - 1, Params>> {};
template <class Params>
struct EndsWithPromise<Params, 0> : std::false_type {};

inline const JSValue& ArgumentAt(const JSValueArray& arguments, size_t index) noexcept {
    return index < arguments.size() ? arguments[index] : JSValue::Null;
}

template <class Tuple, size_t... I>
auto ReadArguments(const JSValueArray& arguments, std::index_sequence<I...>) {
    return Tuple(ArgumentReader<std::tuple_element_t<I, Tuple>>::Read(ArgumentAt(arguments, I))...);
}

}  // namespace detail

template <class M>
class ModuleRegistrar {
public:
    ModuleRegistrar(M* module, IReactModuleBuilder& builder, std::wstring moduleName)
        : m_module(module), m_builder(builder), m_moduleName(std::move(moduleName)) {}

    const std::wstring& ModuleName() const noexcept { return m_moduleName; }

    void Initializer(void (M::*initializer)(const ReactContext&)) {
        M* module = m_module;
        m_initializers.push_back([module, initializer](const ReactContext& context) {
            (module->*initializer)(context);
        });
    }

    template <class... A>
    void Method(std::wstring_view name, void (M::*method)(A...)) {
        using Params = std::tuple<std::decay_t<A>...>;
        constexpr size_t count = sizeof...(A);
        M* module = m_module;
        if constexpr (detail::EndsWithPromise<Params>::value) {
            using Promise = std::tuple_element_t<count - 1, Params>;
            m_builder.AddMethod(
                name, MethodReturnType::Promise,
                [module, method](const JSValueArray& arguments, MethodResultCallback resolve,
                                 MethodResultCallback reject) noexcept {
                    auto values =
                        ReadLeading<Params>(arguments, std::make_index_sequence<count - 1>());
                    Promise promise(std::move(resolve), std::move(reject));
                    std::apply(
                        [&](auto&&... leading) {
                            (module->*method)(std::move(leading)..., std::move(promise));
                        },
                        std::move(values));
                });
        } else {
            m_builder.AddMethod(
                name, MethodReturnType::Void,
                [module, method](const JSValueArray& arguments, MethodResultCallback,
                                 MethodResultCallback) noexcept {
                    auto values =
                        detail::ReadArguments<Params>(arguments, std::make_index_sequence<count>());
                    std::apply([&](auto&&... all) { (module->*method)(std::move(all)...); },
                               std::move(values));
                });
        }
    }

    template <class R, class... A>
    void SyncMethod(std::wstring_view name, R (M::*method)(A...)) {
        using Params = std::tuple<std::decay_t<A>...>;
        M* module = m_module;
        m_builder.AddSyncMethod(name, [module, method](const JSValueArray& arguments) noexcept {
            auto values =
                detail::ReadArguments<Params>(arguments, std::make_index_sequence<sizeof...(A)>());
            return JSValue(
                std::apply([&](auto&&... all) { return (module->*method)(std::move(all)...); },
                           std::move(values)));
        });
    }

    // Event fields are bound at once, so their initialisers run before the module's own. A field
    // passes on whatever the runtime throws while emitting (out of memory, a runtime torn down):
    // the module's handler decides what becomes of it.
    template <class T>
    void Event(std::wstring_view eventName, ReactEvent<T> M::*field) {
        M* module = m_module;
        std::wstring name(eventName);
        m_builder.AddInitializer([module, field, name](const ReactContext& context) noexcept {
            module->*field = [context, name](T value) {
                context.EmitJSEvent(kDefaultEventEmitterName, name, JSValue(std::move(value)));
            };
        });
    }

    // Hands over the collected initialisers, in collection order.
    void Finish() {
        for (auto& initializer : m_initializers) m_builder.AddInitializer(std::move(initializer));
        m_initializers.clear();
    }

private:
    template <class Params, size_t... I>
    static auto ReadLeading(const JSValueArray& arguments, std::index_sequence<I...>) {
        return std::tuple<std::tuple_element_t<I, Params>...>(
            detail::ArgumentReader<std::tuple_element_t<I, Params>>::Read(
                detail::ArgumentAt(arguments, I))...);
    }

    M* m_module;
    IReactModuleBuilder& m_builder;
    std::wstring m_moduleName;
    std::vector<InitializerDelegate> m_initializers;
};

// A module's provider: creates the module object and registers its members.
template <class M>
ReactModuleProvider MakeModuleProvider(std::wstring moduleName) {
    return [moduleName](IReactModuleBuilder& builder) noexcept -> std::shared_ptr<void> {
        auto module = std::make_shared<M>();
        ModuleRegistrar<M> registrar(module.get(), builder, moduleName);
        M::RegisterMembers(registrar);
        registrar.Finish();
        return module;
    };
}

// One node of the module registration list.
struct ModuleRegistration {
    const wchar_t* ModuleName;
    ReactModuleProvider (*MakeModuleProvider)();
    ModuleRegistration* Next;
};

// Defines the registration node `<M>Registration` for module class M (the JavaScript name is the
// class name). Use inside the module's namespace, in its source file.
#define HALVOTRA_WIDEN_(text) L##text
#define HALVOTRA_WIDEN(text) HALVOTRA_WIDEN_(text)
#define HALVOTRA_MODULE_REGISTRATION(M)                                                         \
    ::Microsoft::ReactNative::ModuleRegistration M##Registration {                              \
        HALVOTRA_WIDEN(#M),                                                                     \
            [] { return ::Microsoft::ReactNative::MakeModuleProvider<M>(HALVOTRA_WIDEN(#M)); }, \
            nullptr                                                                             \
    }

}  // namespace Microsoft::ReactNative
