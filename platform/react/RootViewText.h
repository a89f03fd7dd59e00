#pragma once
// What the stand-in runtime's root view shows in place of the React view it cannot render: the
// component, the bundle it would run, the switches, the package providers and the native modules
// in the order the runtime received them. No Windows header.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Microsoft::ReactNative {

struct RootViewInfo {
    std::wstring ComponentName;
    std::wstring BundleRootPath;
    std::wstring JavaScriptBundleFile;
    // The bundle file's size in bytes, empty when the file cannot be found.
    std::optional<uint64_t> BundleSize;
    bool UseFastRefresh = false;
    bool UseDirectDebugger = false;
    bool UseDeveloperSupport = false;
    std::vector<std::wstring> PackageProviders;  // runtime class names, empty for a null provider
    std::vector<std::wstring> Modules;
};

// The bundle's file path: the root without a leading "file://", a "\" added when the root does not
// end in a separator, then the bundle file name and ".bundle".
std::wstring BundleFilePath(const std::wstring& bundleRootPath, const std::wstring& bundleFile);

// The root view's text, lines separated by CR LF.
std::wstring RootViewText(const RootViewInfo& info);

}  // namespace Microsoft::ReactNative
