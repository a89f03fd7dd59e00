#pragma once
// A runtime holding RNWinFS alone, so these tests depend on no other module.
#include <memory>
#include <string>

#include "common/Text.h"
#include "modules/storage/files/FileSystemModule.h"
#include "testkit/TestRuntime.h"

namespace HalvotraWindows::Testing {

class FsOnlyProvider final : public Microsoft::ReactNative::IReactPackageProvider {
public:
    int32_t CreatePackage(Microsoft::ReactNative::IReactPackageBuilder& builder) noexcept override {
        builder.AddTurboModule(L"RNWinFS",
                               Microsoft::ReactNative::MakeModuleProvider<RNWinFS>(L"RNWinFS"));
        return 0;
    }
    std::wstring GetRuntimeClassName() const override {
        return Microsoft::ReactNative::kIReactPackageProviderName;
    }
    std::vector<std::wstring> GetIids() const override {
        return {Microsoft::ReactNative::kIReactPackageProviderIid};
    }
};

inline Testing::TestRuntime::Options FsOnlyOptions() {
    Testing::TestRuntime::Options options;
    options.providers.push_back(std::make_shared<FsOnlyProvider>());
    return options;
}

inline std::string U8(const std::wstring& path) {
    return WideToUtf8(path);
}

}  // namespace HalvotraWindows::Testing
