// The module registration list and the package provider that hands it to the runtime.
#include <gtest/gtest.h>

#include "common/Text.h"
#include "host/CompReactPackageProvider.h"
#include "host/ModuleRegistrationList.h"

using namespace Microsoft::ReactNative;

namespace {

// The order in which the runtime must receive the modules.
const std::vector<std::wstring> kWalkOrder = {L"RNWinDevice",
                                              L"RNWinDragDrop",
                                              L"RNWinClipboard",
                                              L"RNWinChrome",
                                              L"RNGetRandomValues",
                                              L"RNWinFS",
                                              L"MeetWebViewControl",
                                              L"CallEngineControl",
                                              L"RNWinImageThumb",
                                              L"RNWinAudio",
                                              L"RNWinDocumentPicker",
                                              L"RNWinNotifications",
                                              L"RNWinKV"};

// Records each module's name and provider in call order, so the names can be compared with the
// list walk and the providers can be called later.
class RecordingBuilder final : public IReactPackageBuilder {
public:
    void AddTurboModule(std::wstring_view name, ReactModuleProvider provider) override {
        names.emplace_back(name);
        providers.push_back(std::move(provider));
    }
    std::vector<std::wstring> names;
    std::vector<ReactModuleProvider> providers;
};

// Follows Next from the head until it reaches null, collecting each node's ModuleName.
std::vector<std::wstring> Walk() {
    std::vector<std::wstring> names;
    for (auto* node = HalvotraWindows::ModuleRegistrationListHead(); node; node = node->Next) {
        names.emplace_back(node->ModuleName);
    }
    return names;
}

TEST(Registration, PackageHandsEveryRegisteredModuleOverInWalkOrder) {
    HalvotraWindows::CompReactPackageProvider provider;
    RecordingBuilder builder;
    EXPECT_EQ(provider.CreatePackage(builder), 0);
    // Comparing with the walk ties the package to the registration list, and the comparison with
    // kWalkOrder then fixes both the order and the count.
    EXPECT_EQ(builder.names, Walk());

    // The thirteen modules, each once, in the order the runtime must receive them.
    EXPECT_EQ(builder.names, kWalkOrder);
}

TEST(Registration, ProviderIdentifiesAsThePackageProviderInterface) {
    HalvotraWindows::CompReactPackageProvider provider;
    // The names are compared exactly, including case and the braces around the interface id.
    EXPECT_EQ(provider.GetRuntimeClassName(), L"Microsoft.ReactNative.IReactPackageProvider");
    EXPECT_EQ(provider.GetIids(),
              std::vector<std::wstring>{L"{E3293529-A202-5121-A590-968628CD4ADE}"});
}

// The provider a node makes creates a module object and registers members with the builder.
class CountingModuleBuilder final : public IReactModuleBuilder {
public:
    // Initialisers are only counted and their delegates are discarded, so nothing registered here
    // is ever invoked.
    void AddInitializer(InitializerDelegate) override { ++initializers; }
    void AddJsiInitializer(JsiInitializerDelegate) override { ++jsiInitializers; }
    // Async and sync methods go into one list in registration order, so two builders can be
    // compared member by member.
    void AddMethod(std::wstring_view name, MethodReturnType, MethodDelegate) override {
        members.emplace_back(name);
    }
    void AddSyncMethod(std::wstring_view name, SyncMethodDelegate) override {
        members.emplace_back(name);
    }
    int initializers = 0;
    int jsiInitializers = 0;
    std::vector<std::wstring> members;
};

TEST(Registration, EveryModuleProviderCreatesAModuleWithoutScriptEngineInitialisers) {
    for (auto* node = HalvotraWindows::ModuleRegistrationListHead(); node; node = node->Next) {
        CountingModuleBuilder builder;
        // Calling the provider the node makes builds a module object against the counting builder.
        // A null module, or any JSI initialiser, fails the check for that module.
        auto module = node->MakeModuleProvider()(builder);
        // The name is converted to UTF-8 so gtest can print which module failed.
        EXPECT_TRUE(module) << HalvotraWindows::WideToUtf8(node->ModuleName);
        EXPECT_EQ(builder.jsiInitializers, 0);
    }
}

// A second package (the runtime makes one per instance) creates module objects of its own with the
// same members.
TEST(Registration, SecondCreatePackageAddsTheSameModulesWithNewObjects) {
    HalvotraWindows::CompReactPackageProvider provider;
    RecordingBuilder first, second;
    // Both packages come from one provider object, as they do when the runtime makes one package
    // per instance.
    provider.CreatePackage(first);
    provider.CreatePackage(second);
    // ASSERT stops the test before the loop if the lists differ, so the same index names the same
    // module in both packages.
    ASSERT_EQ(first.names, second.names);
    for (size_t i = 0; i < first.providers.size(); ++i) {
        SCOPED_TRACE(HalvotraWindows::WideToUtf8(first.names[i]));
        CountingModuleBuilder firstMembers, secondMembers;
        const auto firstModule = first.providers[i](firstMembers);
        const auto secondModule = second.providers[i](secondMembers);
        ASSERT_TRUE(firstModule);
        ASSERT_TRUE(secondModule);
        // Different object addresses show that each package's provider builds a fresh module
        // rather than handing back a shared one.
        EXPECT_NE(firstModule.get(), secondModule.get());
        EXPECT_EQ(firstMembers.members, secondMembers.members);
        // A non-empty member list keeps the equality check above from passing with nothing to
        // compare.
        EXPECT_FALSE(firstMembers.members.empty());
    }
}

}  // namespace
