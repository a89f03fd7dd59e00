/*
 * Renders what the root view displays: the bundle path the settings point to, the switches, the
 * providers and the modules, one CR LF-terminated line each.
 */
#include "platform/react/RootViewText.h"

#include "common/PathText.h"
#include "common/Text.h"

namespace Microsoft::ReactNative {

std::wstring BundleFilePath(const std::wstring& bundleRootPath, const std::wstring& bundleFile) {
    std::wstring path = bundleRootPath;
    constexpr std::wstring_view kScheme = L"file://";
    if (HalvotraWindows::AsciiEqualIgnoringCase(std::wstring_view(path).substr(0, kScheme.size()),
                                                kScheme)) {
        path.erase(0, kScheme.size());
    }
    // An empty root gets no separator, so root "" with file "index" gives "index.bundle", while
    // root "C:\app" gives "C:\app\index.bundle".
    if (!path.empty() && !HalvotraWindows::IsPathSeparator(path.back())) path += L'\\';
    return path + bundleFile + L".bundle";
}

std::wstring RootViewText(const RootViewInfo& info) {
    auto onOff = [](bool value) { return value ? L"on" : L"off"; };
    std::wstring text;
    auto line = [&text](const std::wstring& value) {
        text += value;
        text += L"\r\n";
    };
    line(L"React Native runtime stand-in");
    line(
        L"It loads the native modules but does not execute JavaScript, so no React view is drawn.");
    line(L"");
    line(L"Component: " + info.ComponentName);
    line(L"Bundle root: " + info.BundleRootPath);
    line(L"Bundle file: " + info.JavaScriptBundleFile);
    const std::wstring bundlePath = BundleFilePath(info.BundleRootPath, info.JavaScriptBundleFile);
    // BundleSize comes from the caller; an engaged size of zero still prints as "(0 bytes)".
    line(L"Bundle: " + bundlePath +
         (info.BundleSize ? L" (" + std::to_wstring(*info.BundleSize) + L" bytes)"
                          : L" (not found)"));
    line(std::wstring(L"Fast refresh: ") + onOff(info.UseFastRefresh) + L", direct debugger: " +
         onOff(info.UseDirectDebugger) + L", developer support: " +
         onOff(info.UseDeveloperSupport));
    line(L"");
    line(L"Package providers (" + std::to_wstring(info.PackageProviders.size()) + L"):");
    for (const auto& provider : info.PackageProviders) {
        // A null provider arrives as an empty class name and shows as (none).
        line(L"    " + (provider.empty() ? std::wstring(L"(none)") : provider));
    }
    line(L"");
    line(L"Native modules (" + std::to_wstring(info.Modules.size()) +
         L"), in the order the runtime received them:");
    for (const auto& module : info.Modules) line(L"    " + module);
    return text;
}

}  // namespace Microsoft::ReactNative
