/*
 * Defines the contract between the runtime and native code. A package provider adds named module
 * providers through a package builder. Each module provider creates its object and registers
 * initialisers, asynchronous methods and synchronous methods through a module builder.
 * Asynchronous methods carry a return kind and get resolve and reject callbacks; synchronous
 * methods return a JSValue. The runtime owns the object a module provider returns.
 */
#pragma once
// What the runtime offers a module provider and a package provider.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/react/JSValue.h"
#include "platform/react/ReactContext.h"
#include "platform/react/ReactPromise.h"

namespace Microsoft::ReactNative {

// Fixed 32-bit values; the runtime's method table keeps one per asynchronous method.
enum class MethodReturnType : int32_t { Void = 0, Callback = 1, TwoCallbacks = 2, Promise = 3 };

using MethodDelegate = std::function<void(
    const JSValueArray& arguments, MethodResultCallback resolve, MethodResultCallback reject)>;
using SyncMethodDelegate = std::function<JSValue(const JSValueArray& arguments)>;
using InitializerDelegate = std::function<void(const ReactContext& context)>;
using JsiInitializerDelegate = std::function<void(const ReactContext& context, void* runtime)>;

// A module provider calls these while it runs, once per member, before it returns the module
// object.
struct IReactModuleBuilder {
    virtual ~IReactModuleBuilder() = default;
    virtual void AddInitializer(InitializerDelegate initializer) = 0;
    virtual void AddJsiInitializer(JsiInitializerDelegate initializer) = 0;
    virtual void AddMethod(std::wstring_view name, MethodReturnType returnType,
                           MethodDelegate method) = 0;
    virtual void AddSyncMethod(std::wstring_view name, SyncMethodDelegate method) = 0;
};

// Creates the module object and registers its members; the runtime owns the result.
using ReactModuleProvider = std::function<std::shared_ptr<void>(IReactModuleBuilder& builder)>;

struct IReactPackageBuilder {
    virtual ~IReactPackageBuilder() = default;
    virtual void AddTurboModule(std::wstring_view moduleName, ReactModuleProvider provider) = 0;
};

struct IReactPackageProvider {
    virtual ~IReactPackageProvider() = default;
    // Returns 0 (S_OK).
    virtual int32_t CreatePackage(IReactPackageBuilder& packageBuilder) noexcept = 0;
    virtual std::wstring GetRuntimeClassName() const = 0;
    virtual std::vector<std::wstring> GetIids() const = 0;
};

inline constexpr wchar_t kIReactPackageProviderIid[] = L"{E3293529-A202-5121-A590-968628CD4ADE}";
inline constexpr wchar_t kIReactPackageProviderName[] =
    L"Microsoft.ReactNative.IReactPackageProvider";

}  // namespace Microsoft::ReactNative
