#include "modules/media/ImageThumbModule.h"

#include "common/AppFolders.h"
#include "common/FileSystem.h"
#include "common/GeneratedNames.h"
#include "common/Text.h"
#include "modules/media/AudioRules.h"
#include "modules/media/ThumbRules.h"
#include "modules/storage/files/PathRules.h"
#include "platform/react/RejectFailure.h"
#include "platform/winrt/media/MediaComposition.h"
#include "platform/winrt/storage/StorageFolder.h"

namespace HalvotraWindows {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueObject;
using Microsoft::ReactNative::ReactPromise;
using Microsoft::ReactNative::ReactPromiseBase;
using namespace winrt::Windows::Graphics::Imaging;
using namespace winrt::Windows::Storage;
using winrt::Windows::Foundation::IAsyncOperation;

namespace {

// A failure reads as the platform's text, or its code in hexadecimal where the system has none
// (Wine has none for imaging and media codes). An out-of-memory failure, which arrives as a
// platform error of that code once it has crossed an operation, gets the catch-all word like
// every failure that is no platform error.
void RejectThumbFailure(const ReactPromiseBase& promise, const char* catchAll) noexcept {
    RejectFailure(promise, catchAll, PlatformText::Message, {{E_OUTOFMEMORY, catchAll}});
}

winrt::fire_and_forget CompressAsync(std::string uri, double maxWidth, double maxHeight,
                                     double quality, ReactPromise<std::string> promise) {
    try {
        const std::wstring path = MediaUriToPath(Utf8ToWide(uri));
        const StorageFile file = co_await StorageFile::GetFileFromPathAsync(path);
        const Streams::IRandomAccessStream stream = co_await file.OpenAsync(FileAccessMode::Read);
        const BitmapDecoder decoder = co_await BitmapDecoder::CreateAsync(stream);
        const PixelSize oriented{decoder.OrientedPixelWidth(), decoder.OrientedPixelHeight()};
        if (oriented.width == 0 || oriented.height == 0) {
            promise.Reject("NO_SIZE");
            co_return;
        }
        const PixelSize target = FitWithin(oriented, maxWidth, maxHeight);
        BitmapTransform transform;
        transform.ScaledWidth(target.width);
        transform.ScaledHeight(target.height);
        transform.InterpolationMode(BitmapInterpolationMode::Fant);
        const PixelDataProvider pixels = co_await decoder.GetPixelDataAsync(
            BitmapPixelFormat::Bgra8, BitmapAlphaMode::Ignore, transform,
            ExifOrientationMode::RespectExifOrientation, ColorManagementMode::DoNotColorManage);
        stream.Close();
        const std::wstring written =
            co_await WriteJpegAsync(pixels, target.width, target.height, quality, L"thumb-");
        promise.Resolve(PathToFileUri(written));
    } catch (...) {
        RejectThumbFailure(promise, "THUMB_ERR");
    }
}

winrt::fire_and_forget CreateVideoThumbnailAsync(std::string url, double timeMs,
                                                 ReactPromise<JSValue> promise) {
    using namespace winrt::Windows::Media::Editing;
    try {
        const std::wstring path = MediaUriToPath(Utf8ToWide(url));
        const StorageFile file = co_await StorageFile::GetFileFromPathAsync(path);
        const MediaClip clip = co_await MediaClip::CreateFromFileAsync(file);
        MediaComposition composition;
        composition.Clips().Append(clip);
        const winrt::Windows::Foundation::TimeSpan time(
            SecondsToTicks(VideoThumbnailSeconds(timeMs)));
        const ImageStream image = co_await composition.GetThumbnailAsync(
            time, 320, 0, VideoFramePrecision::NearestKeyFrame);
        const Streams::InMemoryRandomAccessStream memory;
        co_await Streams::RandomAccessStream::CopyAsync(image, memory);
        memory.Seek(0);
        const BitmapDecoder decoder = co_await BitmapDecoder::CreateAsync(memory);
        const uint32_t width = decoder.OrientedPixelWidth();
        const uint32_t height = decoder.OrientedPixelHeight();
        const PixelDataProvider pixels = co_await decoder.GetPixelDataAsync(
            BitmapPixelFormat::Bgra8, BitmapAlphaMode::Ignore, BitmapTransform(),
            ExifOrientationMode::RespectExifOrientation, ColorManagementMode::DoNotColorManage);
        const std::wstring written =
            co_await WriteJpegAsync(pixels, width, height, 0.5, L"vthumb-");
        JSValueObject result;
        result["path"] = PathToFileUri(written);
        result["width"] = static_cast<double>(width);
        result["height"] = static_cast<double>(height);
        promise.Resolve(JSValue(std::move(result)));
    } catch (...) {
        RejectThumbFailure(promise, "VTHUMB_ERR");
    }
}

}  // namespace

IAsyncOperation<std::wstring> WriteJpegAsync(PixelDataProvider pixels, uint32_t width,
                                             uint32_t height, double quality, std::wstring prefix) {
    const std::wstring folderPath = AppTempFolder();
    // A folder that cannot be made shows as the folder lookup's own failure below.
    CreateFolderChain(folderPath);
    const std::wstring name = prefix + GuidHex16() + L".jpg";
    const StorageFolder folder = co_await StorageFolder::GetFolderFromPathAsync(folderPath);
    const StorageFile file =
        co_await folder.CreateFileAsync(name, CreationCollisionOption::ReplaceExisting);
    const Streams::IRandomAccessStream stream = co_await file.OpenAsync(FileAccessMode::ReadWrite);

    BitmapPropertySet options;
    options.Insert(L"ImageQuality",
                   BitmapTypedValue(winrt::Windows::Foundation::PropertyValue::CreateSingle(
                                        MapImageQuality(quality)),
                                    winrt::Windows::Foundation::PropertyType::Single));
    BitmapEncoder encoder =
        co_await BitmapEncoder::CreateAsync(BitmapEncoder::JpegEncoderId(), stream, options);
    encoder.SetPixelData(BitmapPixelFormat::Bgra8, BitmapAlphaMode::Ignore, width, height, 96.0,
                         96.0, pixels.DetachPixelData());
    co_await encoder.FlushAsync();
    stream.Close();
    co_return JoinPath(folderPath, name);
}

void RNWinImageThumb::compress(std::string uri, double maxWidth, double maxHeight, double quality,
                               ReactPromise<std::string> promise) noexcept {
    CompressAsync(std::move(uri), maxWidth, maxHeight, quality, std::move(promise));
}

void RNWinImageThumb::createVideoThumbnail(std::string url, double timeMs,
                                           ReactPromise<JSValue> promise) noexcept {
    if (StartsWithHttp(url)) {
        promise.Reject("NO_URL");
        return;
    }
    CreateVideoThumbnailAsync(std::move(url), timeMs, std::move(promise));
}

HALVOTRA_MODULE_REGISTRATION(RNWinImageThumb);

}  // namespace HalvotraWindows
