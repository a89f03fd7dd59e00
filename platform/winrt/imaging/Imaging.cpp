#include "platform/winrt/imaging/Imaging.h"

#include <wincodec.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "codecs/ExifOrientation.h"
#include "codecs/ImageHeader.h"
#include "codecs/ImagePixels.h"
#include "codecs/JpegEncoder.h"
#include "codecs/PngChunks.h"
#include "platform/winrt/Error.h"
#include "platform/winrt/imaging/ImagingCom.h"
#include "platform/winrt/imaging/PixelBudget.h"
#include "platform/winrt/media/MediaCommon.h"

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

using HalvotraWindows::DeclaredImage;
using HalvotraWindows::ImageFormat;

ComPtr<IWICImagingFactory> MakeFactory() {
    ComPtr<IWICImagingFactory> factory;
    check_hresult(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&factory)));
    return factory;
}

// The stream's bytes for the header readers, read through a window of its own so that walking
// small records costs few reads of the file.
class StreamBytes final : public HalvotraWindows::ByteSource {
public:
    explicit StreamBytes(Storage::Streams::IRandomAccessStream stream)
        : m_stream(std::move(stream)), m_size(m_stream.Size()) {}
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, uint8_t* out, size_t count) override {
        if (offset > m_size || count > m_size - offset) return false;
        while (count > 0) {
            if (offset < m_start || offset >= m_start + m_window.size()) Fill(offset);
            const size_t within = static_cast<size_t>(offset - m_start);
            const size_t n = std::min(count, m_window.size() - within);
            if (n == 0) return false;
            std::memcpy(out, m_window.data() + within, n);
            out += n;
            offset += n;
            count -= n;
        }
        return true;
    }

private:
    static constexpr size_t kWindow = 64 * 1024;
    void Fill(uint64_t offset) {
        m_start = offset;
        m_window.resize(static_cast<size_t>(std::min<uint64_t>(kWindow, m_size - offset)));
        m_stream.Seek(offset);
        size_t filled = 0;
        while (filled < m_window.size()) {
            const uint32_t n = m_stream.ReadBlocking(
                m_window.data() + filled, static_cast<uint32_t>(m_window.size() - filled));
            if (n == 0) break;
            filled += n;
        }
        m_window.resize(filled);
    }
    Storage::Streams::IRandomAccessStream m_stream;
    uint64_t m_size;
    uint64_t m_start = 0;
    std::vector<uint8_t> m_window;
};

// The first installed decoder for which `accepts` holds, or null.
template <typename Accepts>
ComPtr<IWICBitmapDecoderInfo> FirstDecoder(IWICImagingFactory* factory, Accepts accepts) {
    ComPtr<IEnumUnknown> components;
    check_hresult(
        factory->CreateComponentEnumerator(WICDecoder, WICComponentEnumerateDefault, &components));
    for (;;) {
        ComPtr<IUnknown> component;
        ULONG fetched = 0;
        if (components->Next(1, &component, &fetched) != S_OK || fetched == 0) return nullptr;
        ComPtr<IWICBitmapDecoderInfo> info;
        if (SUCCEEDED(component.As(&info)) && accepts(info.Get())) return info;
    }
}

// The container of the first installed decoder that declares the file extension (".tga").
GUID ContainerWithExtension(IWICImagingFactory* factory, const wchar_t* extension) {
    const auto declares = [extension](IWICBitmapDecoderInfo* info) {
        wchar_t extensions[256] = {};
        UINT length = 0;
        if (FAILED(info->GetFileExtensions(std::size(extensions), extensions, &length)))
            return false;
        // A list such as ".tga;.tpic" or ".bmp,.dib,.rle".
        for (const wchar_t* at = extensions; *at;) {
            const size_t n = wcscspn(at, L",;");
            if (n == wcslen(extension) && _wcsnicmp(at, extension, n) == 0) return true;
            at += n + (at[n] ? 1 : 0);
        }
        return false;
    };
    GUID container;
    const ComPtr<IWICBitmapDecoderInfo> info = FirstDecoder(factory, declares);
    if (!info || FAILED(info->GetContainerFormat(&container)))
        throw hresult_error(WINCODEC_ERR_COMPONENTNOTFOUND);
    return container;
}

// The decoder for the format the headers showed, so that no decoder of another format reads
// sizes the check never saw. TGA (a decoder of Wine's own) and AVIF (a Windows extension) have
// no container named in the SDK: their decoders are found by the extension they declare.
GUID ContainerOf(IWICImagingFactory* factory, ImageFormat format) {
    switch (format) {
        case ImageFormat::Jpeg:
            return GUID_ContainerFormatJpeg;
        case ImageFormat::Png:
            return GUID_ContainerFormatPng;
        case ImageFormat::Gif:
            return GUID_ContainerFormatGif;
        case ImageFormat::Bmp:
            return GUID_ContainerFormatBmp;
        case ImageFormat::Ico:
            return GUID_ContainerFormatIco;
        case ImageFormat::Tiff:
            return GUID_ContainerFormatTiff;
        case ImageFormat::Webp:
            return GUID_ContainerFormatWebp;
        case ImageFormat::Heif:
            return GUID_ContainerFormatHeif;
        case ImageFormat::Dds:
            return GUID_ContainerFormatDds;
        case ImageFormat::JpegXr:
            return GUID_ContainerFormatWmp;
        case ImageFormat::Tga:
            return ContainerWithExtension(factory, L".tga");
        case ImageFormat::Avif:
            return ContainerWithExtension(factory, L".avif");
        case ImageFormat::Unknown:
            break;
    }
    throw hresult_error(WINCODEC_ERR_UNKNOWNIMAGEFORMAT);
}

// Whether some installed decoder claims the content by its patterns, without letting it decode.
bool SomeDecoderRecognises(IWICImagingFactory* factory, IStream* stream) {
    return FirstDecoder(factory, [stream](IWICBitmapDecoderInfo* info) {
               BOOL matches = FALSE;
               return SUCCEEDED(info->MatchesPattern(stream, &matches)) && matches;
           }) != nullptr;
}

bool TooLarge(PixelSize size) {
    return uint64_t(size.width) * size.height > HalvotraWindows::kMaxSourcePixels;
}

}  // namespace

bool BitmapPropertySet::Insert(const std::wstring& key, BitmapTypedValue value) {
    const bool replaced = m_entries.erase(key) > 0;
    m_entries.emplace(key, std::move(value));
    return replaced;
}

struct BitmapDecoder::State {
    // Held while the decoder may hold the image; released after it.
    PixelReservation pixels;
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
    // The headers decide whether a decoder may see the file at all, and which one: a decoder of
    // another format could read sizes the check never saw.
    StreamBytes bytes(stream);
    const DeclaredImage declared = HalvotraWindows::ReadDeclaredImage(bytes);
    // Room for its pixels beside those of the other calls, before the decoder holds them (and
    // before this thread joins the apartment: the wait may go on on another thread).
    const bool admitted =
        HalvotraWindows::WithinDecodingBudget(declared) &&
        (declared.format != ImageFormat::Ico ||
         HalvotraWindows::IconPngUnusedBytes(bytes) <= HalvotraWindows::kMaxIconPngUnusedBytes);
    PixelReservation pixels;
    if (admitted) pixels = co_await PixelBudget::Process().Reserve(declared.heldPixels);

    const Media::impl::MtaScope apartment;
    auto state = std::make_shared<State>();
    state->pixels = std::move(pixels);
    state->stream = stream;
    state->factory = MakeFactory();
    const ComPtr<IStream> comStream = impl::MakeComStream(stream);
    if (declared.format == ImageFormat::Unknown) {
        stream.Seek(0);
        if (!SomeDecoderRecognises(state->factory.Get(), comStream.Get()))
            throw hresult_error(WINCODEC_ERR_COMPONENTNOTFOUND);
        // A decoder would read it, but not in a format whose sizes can be checked.
        throw hresult_error(WINCODEC_ERR_UNKNOWNIMAGEFORMAT);
    }
    if (!admitted) throw hresult_error(WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    // Read before the decoder starts: it may go on reading the stream where it left it.
    if (declared.format == ImageFormat::Jpeg)
        state->orientation = HalvotraWindows::ReadJpegExifOrientation(bytes);
    // A PNG decoder inflates text and profile chunks on opening, however large they grow.
    const ComPtr<IStream> decoded =
        declared.format == ImageFormat::Png
            ? impl::MakeComStream(stream, HalvotraWindows::PngSpansForDecoder(bytes))
            : comStream;

    // The platform's own lookup picks the decoder from the content (under Wine it also starts
    // decoders whose Initialize refuses what Windows' codec lacks, uncompressed DDS among them);
    // one of another container than the headers showed would read sizes the check never saw.
    const GUID expected = ContainerOf(state->factory.Get(), declared.format);
    stream.Seek(0);
    check_hresult(state->factory->CreateDecoderFromStream(
        decoded.Get(), nullptr, WICDecodeMetadataCacheOnDemand, &state->decoder));
    GUID container;
    check_hresult(state->decoder->GetContainerFormat(&container));
    if (container != expected) throw hresult_error(WINCODEC_ERR_UNKNOWNIMAGEFORMAT);
    check_hresult(state->decoder->GetFrame(0, &state->frame));
    UINT width = 0, height = 0;
    check_hresult(state->frame->GetSize(&width, &height));
    state->stored = {width, height};
    if (TooLarge(state->stored)) throw hresult_error(WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    co_return BitmapDecoder(std::move(state));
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
    if (stored.width == 0 || stored.height == 0) co_return PixelDataProvider(PixelBytes{});
    const PixelSize oriented = HalvotraWindows::OrientedSize(stored, orientation);
    const PixelSize wanted{transform.ScaledWidth() ? transform.ScaledWidth() : oriented.width,
                           transform.ScaledHeight() ? transform.ScaledHeight() : oriented.height};
    // The same size before turning.
    const PixelSize target = HalvotraWindows::OrientedSize(wanted, orientation);
    PixelBytes pixels(static_cast<size_t>(target.width) * target.height * 4);
    impl::DecodeFrame(state->factory.Get(), state->frame.Get(), stored, target, orientation,
                      pixels.data());
    co_return PixelDataProvider(std::move(pixels));
}

struct BitmapEncoder::State {
    Storage::Streams::IRandomAccessStream stream;
    float quality = 0.9f;
    PixelBytes pixels;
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
                                 uint32_t height, double, double, PixelBytes pixels) {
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
    PixelBytes().swap(state->pixels);
    state->hasPixels = false;
    for (size_t at = 0; at < jpeg.size();) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(jpeg.size() - at, 1u << 30));
        state->stream.WriteBlocking(jpeg.data() + at, n);
        at += n;
    }
}

}  // namespace winrt::Windows::Graphics::Imaging
