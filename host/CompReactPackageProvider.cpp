#include "host/CompReactPackageProvider.h"

#include "host/ModuleRegistrationList.h"

namespace HalvotraWindows {

int32_t CompReactPackageProvider::CreatePackage(
    Microsoft::ReactNative::IReactPackageBuilder& packageBuilder) noexcept {
    for (auto* node = ModuleRegistrationListHead(); node; node = node->Next) {
        auto provider = node->MakeModuleProvider();
        packageBuilder.AddTurboModule(node->ModuleName, std::move(provider));
    }
    return 0;  // S_OK
}

std::wstring CompReactPackageProvider::GetRuntimeClassName() const {
    return Microsoft::ReactNative::kIReactPackageProviderName;
}

std::vector<std::wstring> CompReactPackageProvider::GetIids() const {
    return {Microsoft::ReactNative::kIReactPackageProviderIid};
}

}  // namespace HalvotraWindows
