#pragma once
// react-native-svg's package provider, as the stand-in runtime sees it: activatable by the class
// name "RNSVG.ReactPackageProvider"; it offers the package-provider interface and adds no module
// (the stand-in draws no views).
#include <memory>

#include "platform/react/Activation.h"
#include "platform/react/ReactModuleBuilder.h"

namespace RNSVG {

std::shared_ptr<winrt::IInspectable> ActivateReactPackageProvider();

// The projected type: its default constructor activates the class by name.
class ReactPackageProvider {
public:
    ReactPackageProvider();
    // The package-provider interface, empty when the object does not offer it.
    std::shared_ptr<Microsoft::ReactNative::IReactPackageProvider> AsPackageProvider() const;

private:
    std::shared_ptr<winrt::IInspectable> m_object;
};

}  // namespace RNSVG
