#include "platform/winrt/MediaComposition.h"

#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <propvarutil.h>
#include <wrl/client.h>

#include <cmath>

#include "modules/media/ImagePixels.h"
#include "platform/winrt/Error.h"
#include "platform/winrt/MediaCommon.h"

using Microsoft::WRL::ComPtr;

namespace winrt::Windows::Media::Editing {

namespace {

using HalvotraWindows::PixelSize;

ComPtr<IMFSourceReader> OpenReader(const std::wstring& path) {
    impl::EnsureMediaFoundation();
    ComPtr<IMFSourceReader> reader;
    check_hresult(MFCreateSourceReaderFromURL(path.c_str(), nullptr, &reader));
    // Only the first video stream, decoded to I420 (the one format the readers here give).
    check_hresult(reader->SetStreamSelection(MF_SOURCE_READER_ALL_STREAMS, FALSE));
    check_hresult(reader->SetStreamSelection(MF_SOURCE_READER_FIRST_VIDEO_STREAM, TRUE));
    ComPtr<IMFMediaType> type;
    check_hresult(MFCreateMediaType(&type));
    check_hresult(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video));
    check_hresult(type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_I420));
    check_hresult(
        reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.Get()));
    return reader;
}

Foundation::TimeSpan Duration(IMFSourceReader* reader) {
    PROPVARIANT value;
    PropVariantInit(&value);
    check_hresult(
        reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &value));
    const auto ticks = static_cast<int64_t>(value.uhVal.QuadPart);
    PropVariantClear(&value);
    return Foundation::TimeSpan(ticks);
}

// The first sample at or after the reader's position whose display covers time (any sample for
// a key-frame request).
ComPtr<IMFSample> ReadFrame(IMFSourceReader* reader, int64_t time, bool exact) {
    for (;;) {
        DWORD flags = 0;
        LONGLONG stamp = 0;
        ComPtr<IMFSample> sample;
        check_hresult(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags,
                                         &stamp, &sample));
        if (flags & MF_SOURCE_READERF_ERROR) throw hresult_error(E_FAIL);
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) throw hresult_error(MF_E_END_OF_STREAM);
        if (!sample) continue;
        LONGLONG length = 0;
        if (!exact || FAILED(sample->GetSampleDuration(&length)) || stamp + length > time)
            return sample;
    }
}

std::vector<uint8_t> FrameToBgra(IMFSourceReader* reader, IMFSample* sample, PixelSize& size) {
    ComPtr<IMFMediaType> type;
    check_hresult(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, &type));
    UINT32 width = 0, height = 0;
    check_hresult(MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &width, &height));
    if (width == 0 || height == 0) throw hresult_error(MF_E_INVALIDMEDIATYPE);
    size = {width, height};

    ComPtr<IMFMediaBuffer> buffer;
    check_hresult(sample->ConvertToContiguousBuffer(&buffer));
    BYTE* data = nullptr;
    DWORD length = 0;
    check_hresult(buffer->Lock(&data, nullptr, &length));
    struct Unlock {
        IMFMediaBuffer* buffer;
        ~Unlock() { buffer->Unlock(); }
    } unlock{buffer.Get()};

    // The luma rows may be padded, and the planes may be taller than the picture: the stride
    // comes from the media type when it says, and the plane height from the buffer's length.
    UINT32 stride = MFGetAttributeUINT32(type.Get(), MF_MT_DEFAULT_STRIDE, width);
    if (static_cast<INT32>(stride) <= 0 || stride < width) stride = width;
    const size_t chromaHeight = (height + 1) / 2;
    const size_t chromaStride = (stride + 1) / 2;
    size_t planeHeight = height;
    const size_t perRow = stride + chromaStride;  // luma row plus half a row of each chroma plane
    if (length / perRow > planeHeight) planeHeight = length / perRow & ~size_t(1);
    const size_t lumaBytes = stride * planeHeight;
    const size_t chromaBytes = chromaStride * ((planeHeight + 1) / 2);
    if (lumaBytes + 2 * chromaBytes > length || chromaStride * chromaHeight > chromaBytes)
        throw hresult_error(MF_E_INVALIDMEDIATYPE);
    const HalvotraWindows::I420Planes planes{
        data, stride, data + lumaBytes, chromaStride, data + lumaBytes + chromaBytes, chromaStride};
    return HalvotraWindows::I420ToBgra(planes, size);
}

PixelSize ScaledSize(PixelSize frame, int32_t width, int32_t height) {
    if (width < 0 || height < 0) throw hresult_error(E_INVALIDARG);
    auto follow = [](uint32_t given, uint32_t from, uint32_t to) {
        const double value = std::floor(static_cast<double>(given) * to / from + 0.5);
        return static_cast<uint32_t>(std::max(1.0, value));
    };
    if (width == 0 && height == 0) return frame;
    if (height == 0)
        return {static_cast<uint32_t>(width), follow(width, frame.width, frame.height)};
    if (width == 0)
        return {follow(height, frame.height, frame.width), static_cast<uint32_t>(height)};
    return {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

}  // namespace

Foundation::IAsyncOperation<MediaClip> MediaClip::CreateFromFileAsync(Storage::StorageFile file) {
    std::wstring path = file.Path();
    co_await resume_background();
    const impl::MtaScope apartment;
    const ComPtr<IMFSourceReader> reader = OpenReader(path);
    co_return MediaClip(std::move(path), Duration(reader.Get()));
}

Foundation::IAsyncOperation<Graphics::Imaging::ImageStream> MediaComposition::GetThumbnailAsync(
    Foundation::TimeSpan timeFromStart, int32_t scaledWidth, int32_t scaledHeight,
    VideoFramePrecision framePrecision) const {
    const std::vector<MediaClip> clips = m_clips.Items();
    co_await resume_background();
    const impl::MtaScope apartment;
    if (timeFromStart.count() < 0) throw hresult_error(E_INVALIDARG);
    // The clip playing at that time, and the time within it.
    const MediaClip* clip = nullptr;
    int64_t within = timeFromStart.count();
    for (const MediaClip& candidate : clips) {
        if (within < candidate.OriginalDuration().count()) {
            clip = &candidate;
            break;
        }
        within -= candidate.OriginalDuration().count();
    }
    if (!clip) throw hresult_error(E_INVALIDARG);

    const ComPtr<IMFSourceReader> reader = OpenReader(clip->Path());
    PROPVARIANT position;
    check_hresult(InitPropVariantFromInt64(within, &position));
    const HRESULT seek = reader->SetCurrentPosition(GUID_NULL, position);
    PropVariantClear(&position);
    check_hresult(seek);
    const ComPtr<IMFSample> sample =
        ReadFrame(reader.Get(), within, framePrecision == VideoFramePrecision::NearestFrame);
    PixelSize frame;
    std::vector<uint8_t> pixels = FrameToBgra(reader.Get(), sample.Get(), frame);
    const PixelSize target = ScaledSize(frame, scaledWidth, scaledHeight);
    if (!(target == frame)) {
        HalvotraWindows::AreaScaler scaler(frame, target);
        scaler.PushRows(pixels.data(), static_cast<size_t>(frame.width) * 4, frame.height);
        pixels = scaler.TakePixels();
    }
    co_return Graphics::Imaging::ImageStream(HalvotraWindows::EncodeBmp(pixels, target),
                                             L"image/bmp");
}

}  // namespace winrt::Windows::Media::Editing
