// Process entry: one instance per logon, the COM apartment, per-user fonts, DPI awareness, then the
// React Native application on the bundle beside the executable, in its configured main window.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <memory>
#include <string>

#include "common/ExecutableFolder.h"
#include "common/SessionEnd.h"
#include "common/Trace.h"
#include "host/CompReactPackageProvider.h"
#include "host/FileDropTarget.h"
#include "host/Fonts.h"
#include "common/MainWindow.h"
#include "host/MinSize.h"
#include "host/SingleInstance.h"
#include "host/TitleBarTheme.h"
#include "modules/media/VoiceRecorder.h"
#include "modules/notifications/NotificationsModule.h"
#include "modules/storage/keyvalue/KeyValueModule.h"
#include "platform/appsdk/AppWindow.h"
#include "platform/react/ReactNativeAppBuilder.h"
#include "platform/react/SvgPackageProvider.h"
#include "platform/winrt/Error.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace HalvotraWindows;
    using namespace Microsoft::ReactNative;

    if (AnotherInstanceIsRunning()) {
        ActivateRunningInstance();
        return 0;
    }

    winrt::check_hresult(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));

    InstallAssetFonts();

    // Fails on systems that do not know this awareness; the window then follows the system's.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

    const std::wstring exeFolder = ExecutableFolder();

    // Without these the last changes to the key-value stores would go with the process, and a
    // recording still running would be left without its index.
    SetSessionEndSteps({FlushKvStoresBeforeExit, FinishRecordingBeforeExit});

    // Released in the reverse order of their declaration: view options, window, settings, app.
    ReactNativeWin32App app = ReactNativeAppBuilder().Build();

    ReactInstanceSettings settings = app.ReactNativeHost().InstanceSettings();
    {
        std::shared_ptr<IReactPackageProvider> svg =
            RNSVG::ReactPackageProvider().AsPackageProvider();
        settings.PackageProviders().Append(std::move(svg));
    }
    settings.PackageProviders().Append(std::make_shared<CompReactPackageProvider>());
    settings.BundleRootPath(L"file://" + exeFolder + L"\\Bundle\\");
    settings.JavaScriptBundleFile(L"index.windows");
    settings.UseFastRefresh(false);
    settings.UseDirectDebugger(false);
    settings.UseDeveloperSupport(false);

    std::shared_ptr<Microsoft::UI::Windowing::AppWindow> window = app.AppWindow();
    window->Title(kMainWindowTitle);
    window->Resize({1000, 1000});

    // Without the window's handle the program still runs, only without minimum size and drops.
    try {
        const Microsoft::UI::WindowId id = window->Id();
        Microsoft::UI::EnsureInteropImplLoaded();
        HWND hwnd = Microsoft::UI::GetWindowFromWindowId(id);
        MainWindowHandle = hwnd;
        if (hwnd) SetWindowSubclass(hwnd, MinSizeSubclassProc, kMinSizeSubclassId, 0);
        RunSessionEndStepsWhenSessionEnds(hwnd);
        RegisterFileDropTarget(hwnd);
    } catch (...) {
        TraceCurrentException("main window set-up");
    }

    EnsureRegistered();

    ApplyTitleBarTheme(kDefaultTitleBarBackground, kDefaultTitleBarForeground,
                       kDefaultTitleBarInactiveForeground, kDefaultTitleBarHoverBackground,
                       kDefaultTitleBarPressedBackground);

    try {
        window->SetIcon(exeFolder + L"\\HalvotraWindows.ico");
    } catch (...) {
        // The window keeps the icon it had.
        TraceCurrentException("main window icon");
    }

    ReactViewOptions viewOptions = app.ReactViewOptions();
    viewOptions.ComponentName(kMainWindowTitle);

    app.Start();
    RunSessionEndSteps();
    return 0;
}
