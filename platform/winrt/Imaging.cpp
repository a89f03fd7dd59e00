#include "platform/winrt/Imaging.h"

#include <wincodec.h>

#include <algorithm>

#include "modules/media/ExifOrientation.h"
#include "modules/media/ImageHeader.h"
#include "modules/media/ImagePixels.h"
#include "modules/media/JpegEncoder.h"
#include "platform/winrt/Error.h"
#include "platform/winrt/ImagingCom.h"
#include "platform/winrt/MediaCommon.h"

using Microsoft::WRL::ComPtr;

namespace winrt::Windows::Foundation {

float IPropertyValue::GetSingle() const {
    if (m_type != PropertyType::Single) throw hresult_error(TYPE_E_TYPEMISMATCH);
    return m_single;
}

IInspectable PropertyValue::CreateSingle(float value) {
    IPropertyValue boxed;
    boxed.m_type = PropertyType::Single;
    boxed.m_single = value;
    return boxed;
}

}  // namespace winrt::Windows::Foundation

namespace winrt::Windows::Graphics::Imaging {

using HalvotraWindows::PixelSize;

namespace {

// Source rows asked of the decoder at a time while scaling.
constexpr uint32_t kStripRows = 16;

// Largest frame, in bytes of BGRA, that is decoded. Wine's decoders keep a whole frame of their own
// and size it in 32-bit arithmetic: a frame above this overflows and writes past their buffer (a
// few bytes of JPEG declaring 60000 x 60000 pixels crash the process). Checked on the declared
// size before the decoder sees the file, and again on the size it reports.
constexpr uint64_t kMaxFrameBytes = 0x7FFFFFFF;

bool TooLarge(PixelSize size) {
    return uint64_t(size.width) * size.height * 4 > kMaxFrameBytes;
}

ComPtr<IWICImagingFactory> MakeFactory() {
    ComPtr<IWICImagingFactory> factory;
    check_hresult(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&factory)));
    return factory;
}

std::vector<uint8_t> ReadPrefix(const Storage::Streams::IRandomAccessStream& stream, size_t limit) {
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(limit, stream.Size())));
    size_t filled = 0;
    while (filled < bytes.size()) {
        const uint32_t n = stream.ReadBlocking(bytes.data() + filled,
                                               static_cast<uint32_t>(bytes.size() - filled));
        if (n == 0) break;
        filled += n;
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace

bool BitmapPropertySet::Insert(const std::wstring& key, BitmapTypedValue value) {
    const bool replaced = m_entries.erase(key) > 0;
    m_entries.emplace(key, std::move(value));
    return replaced;
}

struct BitmapDecoder::State {
    Storage::Streams::IRandomAccessStream stream;
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    PixelSize stored;
    int orientation = 1;
};

Foundation::IAsyncOperation<BitmapDecoder> BitmapDecoder::CreateAsync(
    Storage::Streams::IRandomAccessStream stream) {
    co_await resume_background();
    const Media::impl::MtaScope apartment;
    auto state = std::make_shared<State>();
    state->stream = stream;
    stream.Seek(0);
    const std::vector<uint8_t> prefix = ReadPrefix(stream, HalvotraWindows::kExifSearchBytes);
    stream.Seek(0);
    if (const auto declared = HalvotraWindows::ReadImageSize(prefix.data(), prefix.size());
        declared && TooLarge(*declared))
        throw hresult_error(WINCODEC_ERR_IMAGESIZEOUTOFRANGE);

    state->factory = MakeFactory();
    const ComPtr<IStream> comStream = impl::MakeComStream(stream);
    check_hresult(state->factory->CreateDecoderFromStream(
        comStream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, &state->decoder));
    check_hresult(state->decoder->GetFrame(0, &state->frame));
    UINT width = 0, height = 0;
    check_hresult(state->frame->GetSize(&width, &height));
    state->stored = {width, height};
    if (TooLarge(state->stored)) throw hresult_error(WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    GUID container{};
    if (SUCCEEDED(state->decoder->GetContainerFormat(&container)) &&
        container == GUID_ContainerFormatJpeg) {
        state->orientation = HalvotraWindows::ReadJpegExifOrientation(prefix.data(), prefix.size());
    }
    co_return BitmapDecoder(std::move(state));
}

uint32_t BitmapDecoder::PixelWidth() const noexcept {
    return m_state->stored.width;
}
uint32_t BitmapDecoder::PixelHeight() const noexcept {
    return m_state->stored.height;
}
uint32_t BitmapDecoder::OrientedPixelWidth() const noexcept {
    return HalvotraWindows::OrientedSize(m_state->stored, m_state->orientation).width;
}
uint32_t BitmapDecoder::OrientedPixelHeight() const noexcept {
    return HalvotraWindows::OrientedSize(m_state->stored, m_state->orientation).height;
}

Foundation::IAsyncOperation<PixelDataProvider> BitmapDecoder::GetPixelDataAsync(
    BitmapPixelFormat format, BitmapAlphaMode, BitmapTransform transform, ExifOrientationMode exif,
    ColorManagementMode) const {
    const std::shared_ptr<State> state = m_state;
    co_await resume_background();
    const Media::impl::MtaScope apartment;
    if (format != BitmapPixelFormat::Bgra8)
        throw hresult_error(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    const int orientation =
        exif == ExifOrientationMode::RespectExifOrientation ? state->orientation : 1;
    const PixelSize stored = state->stored;
    if (stored.width == 0 || stored.height == 0) co_return PixelDataProvider({});
    const PixelSize oriented = HalvotraWindows::OrientedSize(stored, orientation);
    const PixelSize wanted{transform.ScaledWidth() ? transform.ScaledWidth() : oriented.width,
                           transform.ScaledHeight() ? transform.ScaledHeight() : oriented.height};
    // The same size before turning.
    const PixelSize target = HalvotraWindows::OrientedSize(wanted, orientation);

    ComPtr<IWICFormatConverter> converter;
    check_hresult(state->factory->CreateFormatConverter(&converter));
    check_hresult(converter->Initialize(state->frame.Get(), GUID_WICPixelFormat32bppBGRA,
                                        WICBitmapDitherTypeNone, nullptr, 0.0,
                                        WICBitmapPaletteTypeCustom));
    const UINT stride = stored.width * 4;
    std::vector<uint8_t> pixels;
    if (target == stored) {
        pixels.resize(static_cast<size_t>(stride) * stored.height);
        check_hresult(converter->CopyPixels(nullptr, stride, static_cast<UINT>(pixels.size()),
                                            pixels.data()));
        for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    } else {
        HalvotraWindows::AreaScaler scaler(stored, target);
        std::vector<uint8_t> strip(static_cast<size_t>(stride) * kStripRows);
        for (uint32_t y = 0; y < stored.height; y += kStripRows) {
            const uint32_t rows = std::min(kStripRows, stored.height - y);
            const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(stored.width),
                               static_cast<INT>(rows)};
            check_hresult(converter->CopyPixels(&rect, stride, stride * rows, strip.data()));
            scaler.PushRows(strip.data(), stride, rows);
        }
        pixels = scaler.TakePixels();
    }
    co_return PixelDataProvider(HalvotraWindows::OrientPixels(pixels, target, orientation));
}

struct BitmapEncoder::State {
    Storage::Streams::IRandomAccessStream stream;
    float quality = 0.9f;
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    bool hasPixels = false;
};

GUID BitmapEncoder::JpegEncoderId() noexcept {
    return CLSID_WICJpegEncoder;
}

Foundation::IAsyncOperation<BitmapEncoder> BitmapEncoder::CreateAsync(
    GUID encoderId, Storage::Streams::IRandomAccessStream stream,
    BitmapPropertySet encodingOptions) {
    if (encoderId != CLSID_WICJpegEncoder) throw hresult_error(WINCODEC_ERR_COMPONENTNOTFOUND);
    auto state = std::make_shared<State>();
    state->stream = std::move(stream);
    for (const auto& [key, typed] : encodingOptions.Entries()) {
        if (key != L"ImageQuality" || typed.Type() != Foundation::PropertyType::Single)
            throw hresult_error(E_INVALIDARG);
        const float quality = typed.Value().GetSingle();
        if (!(quality >= 0.0f && quality <= 1.0f)) throw hresult_error(E_INVALIDARG);
        state->quality = quality;
    }
    co_return BitmapEncoder(std::move(state));
}

void BitmapEncoder::SetPixelData(BitmapPixelFormat format, BitmapAlphaMode, uint32_t width,
                                 uint32_t height, double, double, std::vector<uint8_t> pixels) {
    if (format != BitmapPixelFormat::Bgra8)
        throw hresult_error(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    if (width == 0 || height == 0 || width > HalvotraWindows::kJpegMaxDimension ||
        height > HalvotraWindows::kJpegMaxDimension)
        throw hresult_error(E_INVALIDARG);
    if (pixels.size() / 4 / width < height) throw hresult_error(WINCODEC_ERR_INSUFFICIENTBUFFER);
    m_state->pixels = std::move(pixels);
    m_state->width = width;
    m_state->height = height;
    m_state->hasPixels = true;
}

Foundation::IAsyncAction BitmapEncoder::FlushAsync() {
    const std::shared_ptr<State> state = m_state;
    co_await resume_background();
    if (!state->hasPixels) throw hresult_error(WINCODEC_ERR_WRONGSTATE);
    const std::vector<uint8_t> jpeg = HalvotraWindows::EncodeJpeg(
        state->pixels.data(), state->width, state->height, static_cast<size_t>(state->width) * 4,
        HalvotraWindows::JpegQualityFromFraction(state->quality));
    std::vector<uint8_t>().swap(state->pixels);
    state->hasPixels = false;
    for (size_t at = 0; at < jpeg.size();) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(jpeg.size() - at, 1u << 30));
        state->stream.WriteBlocking(jpeg.data() + at, n);
        at += n;
    }
}

}  // namespace winrt::Windows::Graphics::Imaging
