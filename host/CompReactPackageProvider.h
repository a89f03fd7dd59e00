#pragma once
#include "platform/react/ReactModuleBuilder.h"

namespace HalvotraWindows {

// Hands every module of the registration list to the runtime as a turbo module.
class CompReactPackageProvider final : public Microsoft::ReactNative::IReactPackageProvider {
public:
    int32_t CreatePackage(
        Microsoft::ReactNative::IReactPackageBuilder& packageBuilder) noexcept override;
    std::wstring GetRuntimeClassName() const override;
    std::vector<std::wstring> GetIids() const override;
};

}  // namespace HalvotraWindows
