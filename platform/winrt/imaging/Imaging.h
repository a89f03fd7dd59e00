#pragma once
// Windows.Graphics.Imaging: bitmap decoding and JPEG encoding, and the boxed values of encoding
// options.
//
// Decoding goes through WIC, with the decoder of the format the content shows; the file's headers
// are read first, and a file declaring more pixels than decoders can safely hold, or whose size
// cannot be read, never reaches a decoder. The pixels a decoder holds come from one budget for
// the process (PixelBudget.h), and a PNG decoder reads the file without the text and profile
// chunks it would inflate on opening (PngChunks.h). What WIC lacks here is done by this layer: the
// EXIF orientation of a JPEG is read from its bytes and applied to the pixels, and scaling is area
// averaging (as the Fant mode does) over rows streamed from the decoder (after the decoder's own
// scaled decode where it has one), so a small result never costs a full-size pixel buffer in this
// program. The JPEG encoder is our own, as the system's ignores the quality.
#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/winrt/Async.h"
#include "platform/winrt/storage/StorageStreams.h"

namespace winrt::Windows::Foundation {

enum class PropertyType { Empty = 0, Single = 8, Double = 9, String = 12 };

// A boxed value; only what the imaging options use.
class IPropertyValue {
public:
    PropertyType Type() const noexcept { return m_type; }
    // Throws hresult_error (TYPE_E_TYPEMISMATCH) when the value is no Single.
    float GetSingle() const;

private:
    friend struct PropertyValue;
    PropertyType m_type = PropertyType::Empty;
    float m_single = 0;
};
using IInspectable = IPropertyValue;

struct PropertyValue {
    static IInspectable CreateSingle(float value);
};

}  // namespace winrt::Windows::Foundation

namespace winrt::Windows::Graphics::Imaging {

enum class BitmapPixelFormat { Unknown = 0, Bgra8 = 87 };
enum class BitmapAlphaMode { Premultiplied = 0, Straight = 1, Ignore = 2 };
enum class BitmapInterpolationMode { NearestNeighbor = 0, Linear = 1, Cubic = 2, Fant = 3 };
enum class ExifOrientationMode { IgnoreExifOrientation = 0, RespectExifOrientation = 1 };
enum class ColorManagementMode { DoNotColorManage = 0, ColorManageToSRgb = 1 };

class BitmapTypedValue {
public:
    BitmapTypedValue(Foundation::IInspectable value, Foundation::PropertyType type)
        : m_value(value), m_type(type) {}
    const Foundation::IInspectable& Value() const noexcept { return m_value; }
    Foundation::PropertyType Type() const noexcept { return m_type; }

private:
    Foundation::IInspectable m_value;
    Foundation::PropertyType m_type;
};

class BitmapPropertySet {
public:
    // True when an entry of that key was replaced.
    bool Insert(const std::wstring& key, BitmapTypedValue value);
    const std::map<std::wstring, BitmapTypedValue>& Entries() const noexcept { return m_entries; }

private:
    std::map<std::wstring, BitmapTypedValue> m_entries;
};

// Scaling applied by GetPixelDataAsync, in the oriented frame. A size of 0 keeps that dimension.
// Every interpolation mode resamples by area averaging.
class BitmapTransform {
public:
    uint32_t ScaledWidth() const noexcept { return m_width; }
    void ScaledWidth(uint32_t value) noexcept { m_width = value; }
    uint32_t ScaledHeight() const noexcept { return m_height; }
    void ScaledHeight(uint32_t value) noexcept { m_height = value; }
    BitmapInterpolationMode InterpolationMode() const noexcept { return m_mode; }
    void InterpolationMode(BitmapInterpolationMode value) noexcept { m_mode = value; }

private:
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    BitmapInterpolationMode m_mode = BitmapInterpolationMode::NearestNeighbor;
};

// Bytes of decoded pixels. Growing the buffer leaves the new bytes unset: decoders write every
// byte, and writing a photo-sized buffer once beforehand costs as much as decoding it.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    UninitializedAllocator() noexcept = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using PixelBytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

// Decoded pixels; copies share them.
class PixelDataProvider {
public:
    explicit PixelDataProvider(PixelBytes pixels)
        : m_pixels(std::make_shared<PixelBytes>(std::move(pixels))) {}
    explicit PixelDataProvider(const std::vector<uint8_t>& pixels)
        : PixelDataProvider(PixelBytes(pixels.begin(), pixels.end())) {}
    // Hands the bytes over; a second call gives none.
    PixelBytes DetachPixelData() const { return std::move(*m_pixels); }

private:
    std::shared_ptr<PixelBytes> m_pixels;
};

class BitmapDecoder {
public:
    // Reads the image at the start of the stream (JPEG, PNG, GIF, BMP, ICO, TIFF, WebP, HEIF,
    // AVIF, DDS, TGA or JPEG XR; its first frame). Before any decoder reads the stream,
    // WINCODEC_ERR_IMAGESIZEOUTOFRANGE refuses a file whose headers do not give every image's
    // size and one whose images exceed the decoding budget (ImageHeader.h), and
    // WINCODEC_ERR_UNKNOWNIMAGEFORMAT content of another format that some decoder recognises.
    // WIC's lookup then picks the decoder from the content: none (no decoder installed for the
    // format, or content no decoder recognises) fails with WINCODEC_ERR_COMPONENTNOTFOUND, one
    // of another format than the headers show with WINCODEC_ERR_UNKNOWNIMAGEFORMAT. Before that
    // the operation waits until the image's pixels fit in the process's pixel budget. Other
    // failures are the decoder's.
    static Foundation::IAsyncOperation<BitmapDecoder> CreateAsync(
        Storage::Streams::IRandomAccessStream stream);

    // The sizes after the EXIF orientation is applied.
    uint32_t OrientedPixelWidth() const noexcept;
    uint32_t OrientedPixelHeight() const noexcept;

    // Bgra8 only (other formats fail with WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT); alpha is 255 for
    // Ignore; no colour management is done whatever the mode.
    Foundation::IAsyncOperation<PixelDataProvider> GetPixelDataAsync(
        BitmapPixelFormat format, BitmapAlphaMode alpha, BitmapTransform transform,
        ExifOrientationMode exif, ColorManagementMode colour) const;

    struct State;

private:
    explicit BitmapDecoder(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

class BitmapEncoder {
public:
    // The JPEG encoder, the only one offered here.
    static GUID JpegEncoderId() noexcept;

    // Writes to the stream at its position when flushed. Options: "ImageQuality", a Single in
    // 0..1 (default 0.9); anything else fails with E_INVALIDARG. Any other encoder fails with
    // WINCODEC_ERR_COMPONENTNOTFOUND.
    static Foundation::IAsyncOperation<BitmapEncoder> CreateAsync(
        GUID encoderId, Storage::Streams::IRandomAccessStream stream,
        BitmapPropertySet encodingOptions);

    // Bgra8 only; fails with WINCODEC_ERR_INSUFFICIENTBUFFER when the pixels are fewer than
    // width x height x 4 bytes, E_INVALIDARG for a size of 0 or above 65535. The encoder writes
    // 96 dots per inch whatever is given.
    void SetPixelData(BitmapPixelFormat format, BitmapAlphaMode alpha, uint32_t width,
                      uint32_t height, double dpiX, double dpiY, PixelBytes pixels);

    // Encodes and writes on the thread pool. Without pixels: WINCODEC_ERR_WRONGSTATE.
    Foundation::IAsyncAction FlushAsync();

    struct State;

private:
    explicit BitmapEncoder(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

}  // namespace winrt::Windows::Graphics::Imaging
