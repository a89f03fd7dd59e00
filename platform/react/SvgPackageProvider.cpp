/*
 * Gives the package provider an object that answers to its class name and provider IID but
 * contributes nothing to the package builder, and a projected wrapper that activates it by name
 * and casts it to the provider interface.
 */
#include "platform/react/SvgPackageProvider.h"

namespace RNSVG {

namespace {

class SvgProvider final : public winrt::IInspectable,
                          public Microsoft::ReactNative::IReactPackageProvider {
public:
    int32_t CreatePackage(Microsoft::ReactNative::IReactPackageBuilder&) noexcept override {
        // Returns 0 without touching the builder, so the package gains no module.
        return 0;
    }
    std::wstring GetRuntimeClassName() const override { return L"RNSVG.ReactPackageProvider"; }
    std::vector<std::wstring> GetIids() const override {
        return {Microsoft::ReactNative::kIReactPackageProviderIid};
    }
};

}  // namespace

std::shared_ptr<winrt::IInspectable> ActivateReactPackageProvider() {
    return std::make_shared<SvgProvider>();
}

ReactPackageProvider::ReactPackageProvider()
    : m_object(winrt::ActivateInstance(L"RNSVG.ReactPackageProvider")) {}

std::shared_ptr<Microsoft::ReactNative::IReactPackageProvider>
ReactPackageProvider::AsPackageProvider() const {
    return winrt::try_as<Microsoft::ReactNative::IReactPackageProvider>(m_object);
}

}  // namespace RNSVG
