#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "common/FileSystem.h"
#include "platform/react/Activation.h"
#include "platform/react/ReactNativeAppBuilder.h"
#include "platform/react/RootViewText.h"
#include "platform/react/SvgPackageProvider.h"
#include "platform/winrt/Error.h"
#include "tests/host/IconFile.h"

using namespace Microsoft::ReactNative;
using HalvotraWindows::Testing::TempPath;
using HalvotraWindows::Testing::WriteFileBytes;

namespace {

HRESULT ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const winrt::hresult_error& e) {
        return e.code();
    }
    return S_OK;
}

// Adds modules whose one synchronous method reports the thread it ran on.
class ThreadReportingProvider final : public IReactPackageProvider {
public:
    explicit ThreadReportingProvider(std::vector<std::wstring> modules)
        : m_modules(std::move(modules)) {}
    int32_t CreatePackage(IReactPackageBuilder& builder) noexcept override {
        packageThread = GetCurrentThreadId();
        for (const auto& name : m_modules) {
            builder.AddTurboModule(name, [](IReactModuleBuilder& module) {
                module.AddSyncMethod(L"threadId", [](const JSValueArray&) {
                    return JSValue(static_cast<int64_t>(GetCurrentThreadId()));
                });
                return std::make_shared<int>(0);
            });
        }
        return 0;
    }
    std::wstring GetRuntimeClassName() const override { return L"Tests.ThreadReportingProvider"; }
    std::vector<std::wstring> GetIids() const override { return {kIReactPackageProviderIid}; }
    std::atomic<DWORD> packageThread{0};

private:
    std::vector<std::wstring> m_modules;
};

}  // namespace

TEST(ActivationTest, KnownClassesActivateAndUnknownOrFailingOnesDoNot) {
    EXPECT_NO_THROW(ReactNativeAppBuilder());
    RNSVG::ReactPackageProvider svg;
    auto provider = svg.AsPackageProvider();
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->GetRuntimeClassName(), L"RNSVG.ReactPackageProvider");

    EXPECT_EQ(ErrorOf([] { winrt::ActivateInstance(L"No.Such.Class"); }), REGDB_E_CLASSNOTREG);
    winrt::SetActivationFailureForTesting(L"RNSVG.ReactPackageProvider", REGDB_E_CLASSNOTREG);
    EXPECT_EQ(ErrorOf([] { RNSVG::ReactPackageProvider(); }), REGDB_E_CLASSNOTREG);
    winrt::SetActivationFailureForTesting(L"RNSVG.ReactPackageProvider", S_OK);
    EXPECT_NO_THROW(RNSVG::ReactPackageProvider());

    SetEnvironmentVariableW(L"HALVOTRA_FAKE_UNREGISTERED_CLASSES",
                            L"Other.Class;Microsoft.ReactNative.ReactNativeAppBuilder");
    EXPECT_EQ(ErrorOf([] { ReactNativeAppBuilder(); }), REGDB_E_CLASSNOTREG);
    EXPECT_NO_THROW(RNSVG::ReactPackageProvider());
    SetEnvironmentVariableW(L"HALVOTRA_FAKE_UNREGISTERED_CLASSES", nullptr);
    EXPECT_NO_THROW(ReactNativeAppBuilder());
}

TEST(ActivationTest, AnObjectWithoutTheInterfaceGivesAnEmptyProvider) {
    struct Plain final : winrt::IInspectable {
        std::wstring GetRuntimeClassName() const override { return L"Tests.Plain"; }
    };
    winrt::RegisterActivatableClass(L"RNSVG.ReactPackageProvider",
                                    [] { return std::make_shared<Plain>(); });
    EXPECT_EQ(RNSVG::ReactPackageProvider().AsPackageProvider(), nullptr);
    winrt::RegisterActivatableClass(L"RNSVG.ReactPackageProvider",
                                    RNSVG::ActivateReactPackageProvider);
    EXPECT_NE(RNSVG::ReactPackageProvider().AsPackageProvider(), nullptr);
}

TEST(InstanceSettingsTest, EveryFetchOfTheHostSeesTheSameSettings) {
    auto app = ReactNativeAppBuilder().Build();
    auto settings = app.ReactNativeHost().InstanceSettings();
    auto svg = RNSVG::ReactPackageProvider().AsPackageProvider();
    settings.PackageProviders().Append(svg);
    settings.PackageProviders().Append(nullptr);
    settings.BundleRootPath(L"file://C:\\app\\Bundle\\");
    settings.UseFastRefresh(false);
    settings.UseDeveloperSupport(false);

    auto again = app.ReactNativeHost().InstanceSettings();
    EXPECT_EQ(again.PackageProviders().Size(), 2u);
    EXPECT_EQ(again.PackageProviders().GetAt(0), svg);
    EXPECT_EQ(again.PackageProviders().GetAt(1), nullptr);
    EXPECT_EQ(ErrorOf([&] { again.PackageProviders().GetAt(2); }), E_BOUNDS);
    EXPECT_EQ(again.BundleRootPath(), L"file://C:\\app\\Bundle\\");
    EXPECT_FALSE(again.UseFastRefresh());
    EXPECT_FALSE(again.UseDeveloperSupport());
    app.ReactViewOptions().ComponentName(L"Halvotra");
    EXPECT_EQ(app.ReactViewOptions().ComponentName(), L"Halvotra");
    EXPECT_EQ(app.AppWindow(), app.AppWindow());
    EXPECT_FALSE(app.AppWindow()->IsVisible());
}

TEST(Win32AppTest, StartShowsWhatItRunsCallsModulesOffTheMainThreadAndReturnsOnClose) {
    const std::wstring folder = TempPath(L"halvotra-app-runtime-test");
    CreateDirectoryW(folder.c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(folder + L"\\main.bundle", "// x"));

    auto app = ReactNativeAppBuilder().Build();
    auto settings = app.ReactNativeHost().InstanceSettings();
    auto modules =
        std::make_shared<ThreadReportingProvider>(std::vector<std::wstring>{L"Second", L"First"});
    settings.PackageProviders().Append(RNSVG::ReactPackageProvider().AsPackageProvider());
    settings.PackageProviders().Append(modules);
    settings.BundleRootPath(L"file://" + folder + L"\\");
    settings.JavaScriptBundleFile(L"main");
    settings.UseFastRefresh(false);
    settings.UseDirectDebugger(false);
    settings.UseDeveloperSupport(false);
    app.ReactViewOptions().ComponentName(L"Halvotra");
    HWND hwnd = reinterpret_cast<HWND>(app.AppWindow()->Id().Value);

    std::wstring rootText;
    std::atomic<int64_t> methodThread{0};
    std::atomic<bool> visible{false};
    std::atomic<bool> shownEmpty{false};
    std::thread driver([&] {
        // Start creates the runtime and the root view while the window is still hidden, and
        // shows the window only once both exist: wait for all three. Visibility is read first,
        // so a window shown before its view would be seen visible without one.
        HWND view = nullptr;
        for (int i = 0; i < 1000 && !(view && app.Instance() && visible); ++i) {
            visible = IsWindowVisible(hwnd) != FALSE;
            view = FindWindowExW(hwnd, nullptr, L"HalvotraReactRootView", nullptr);
            if (visible && !view) shownEmpty = true;
            if (!(view && app.Instance() && visible)) Sleep(10);
        }
        if (view) {
            wchar_t text[4096] = {};
            GetWindowTextW(view, text, 4096);  // answered by the main thread inside Start
            rootText = text;
        }
        if (auto instance = app.Instance()) {
            std::atomic<bool> done{false};
            instance->CallMethod(L"First", L"threadId", {}, [&](MethodResult result) {
                methodThread = result.Value.TryGetInt64() ? *result.Value.TryGetInt64() : -1;
                done = true;
            });
            for (int i = 0; i < 1000 && !done; ++i) Sleep(10);
        }
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
    });
    app.Start();
    driver.join();

    EXPECT_TRUE(visible);
    EXPECT_FALSE(shownEmpty);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(app.Instance(), nullptr);
    const int64_t mainThread = GetCurrentThreadId();
    EXPECT_NE(methodThread.load(), 0);
    EXPECT_NE(methodThread.load(), mainThread);
    EXPECT_NE(modules->packageThread.load(), 0u);
    EXPECT_NE(static_cast<int64_t>(modules->packageThread.load()), mainThread);

    RootViewInfo expected;
    expected.ComponentName = L"Halvotra";
    expected.BundleRootPath = L"file://" + folder + L"\\";
    expected.JavaScriptBundleFile = L"main";
    expected.BundleSize = 4;
    expected.PackageProviders = {L"RNSVG.ReactPackageProvider", L"Tests.ThreadReportingProvider"};
    expected.Modules = {L"Second", L"First"};
    EXPECT_EQ(rootText, RootViewText(expected));
    EXPECT_EQ(ErrorOf([&] { app.Start(); }), static_cast<HRESULT>(0x8000000EL));
    HalvotraWindows::RemovePath(folder);
}

TEST(RootViewTextTest, BundleFilePathFromRootAndFile) {
    struct Case {
        const wchar_t* root;
        const wchar_t* file;
        const wchar_t* path;
    };
    const Case cases[] = {
        {L"file://Z:\\app\\Bundle\\", L"index.windows", L"Z:\\app\\Bundle\\index.windows.bundle"},
        {L"FILE://C:/x/", L"a", L"C:/x/a.bundle"},
        {L"C:\\x", L"a", L"C:\\x\\a.bundle"},
        {L"", L"a", L"a.bundle"},
        {L"file://", L"a", L"a.bundle"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BundleFilePath(c.root, c.file), c.path) << c.root;
    }
}

TEST(RootViewTextTest, SaysWhatRunsAndThatNoJavaScriptRuns) {
    RootViewInfo info;
    info.ComponentName = L"Halvotra";
    info.BundleRootPath = L"file://Z:\\app\\Bundle\\";
    info.JavaScriptBundleFile = L"index.windows";
    info.PackageProviders = {L"RNSVG.ReactPackageProvider", L""};
    info.Modules = {L"RNWinDevice", L"RNWinKV"};
    info.UseDeveloperSupport = true;
    const std::wstring text = RootViewText(info);
    const size_t device = text.find(L"\r\n    RNWinDevice\r\n");
    EXPECT_NE(text.find(L"does not execute JavaScript"), std::wstring::npos);
    EXPECT_NE(text.find(L"Component: Halvotra\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"Bundle: Z:\\app\\Bundle\\index.windows.bundle (not found)\r\n"),
              std::wstring::npos);
    EXPECT_NE(text.find(L"developer support: on"), std::wstring::npos);
    EXPECT_NE(text.find(L"    (none)\r\n"), std::wstring::npos);
    ASSERT_NE(device, std::wstring::npos);
    EXPECT_GT(text.find(L"\r\n    RNWinKV\r\n"), device);
    info.BundleSize = 12;
    EXPECT_NE(RootViewText(info).find(L"index.windows.bundle (12 bytes)\r\n"), std::wstring::npos);
}
