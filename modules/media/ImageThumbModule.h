#pragma once
// RNWinImageThumb: JPEG copies of photos, turned upright and shrunk to fit, and JPEG stills of
// local videos. Stateless: every call runs as an operation of its own, and the JPEG files it
// writes into the application's temporary folder stay there.
#include <cstdint>
#include <string>

#include "platform/react/ModuleRegistrar.h"
#include "platform/winrt/Async.h"
#include "platform/winrt/imaging/Imaging.h"

namespace HalvotraWindows {

class RNWinImageThumb {
public:
    static void RegisterMembers(Microsoft::ReactNative::ModuleRegistrar<RNWinImageThumb>& r) {
        r.Method(L"compress", &RNWinImageThumb::compress);
        r.Method(L"createVideoThumbnail", &RNWinImageThumb::createVideoThumbnail);
    }

    // Resolves the "file:///" URL of a "thumb-" JPEG of the image at uri (a path or a "file://"
    // URL), upright by its EXIF orientation, fitted within the bounds that are above 0 and never
    // enlarged. Rejects "NO_SIZE" for an image of no pixels, the platform's message for a
    // platform failure, "THUMB_ERR" for anything else.
    void compress(std::string uri, double maxWidth, double maxHeight, double quality,
                  Microsoft::ReactNative::ReactPromise<std::string> promise) noexcept;

    // Resolves {"path", "width", "height"} of a "vthumb-" JPEG, 320 pixels wide, of the key frame
    // of a local video at timeMs (1 s when not above 0). Rejects "NO_URL" for a text beginning
    // with "http", the platform's message for a platform failure, "VTHUMB_ERR" for anything else.
    void createVideoThumbnail(
        std::string url, double timeMs,
        Microsoft::ReactNative::ReactPromise<Microsoft::ReactNative::JSValue> promise) noexcept;
};

// Encodes the pixels (Bgra8) as a JPEG named prefix + 16 hexadecimal digits + ".jpg" in the
// application's temporary folder, created first if need be, at the quality that
// MapImageQuality gives; results in the file's full path.
winrt::Windows::Foundation::IAsyncOperation<std::wstring> WriteJpegAsync(
    winrt::Windows::Graphics::Imaging::PixelDataProvider pixels, uint32_t width, uint32_t height,
    double quality, std::wstring prefix);

}  // namespace HalvotraWindows
