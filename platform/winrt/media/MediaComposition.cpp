#include "platform/winrt/media/MediaComposition.h"

#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <propvarutil.h>
#include <wrl/client.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "common/Handles.h"
#include "codecs/ImagePixels.h"
#include "codecs/VideoFrame.h"
#include "codecs/VideoFrameTags.h"
#include "platform/winrt/Error.h"
#include "platform/winrt/imaging/PixelBudget.h"
#include "platform/winrt/media/MediaCommon.h"

using Microsoft::WRL::ComPtr;

namespace winrt::Windows::Media::Editing {

// The reader opened to make the clip, lent to each frame taken from it in turn (under Wine every
// opening of a source reader keeps memory for good; a frame asked for while another one has the
// reader opens one of its own), and what the file's headers say about its frames.
struct MediaClip::Opened {
    std::mutex mutex;
    ComPtr<IMFSourceReader> reader;
    HalvotraWindows::VideoFrameTags tags;
};

namespace {

using HalvotraWindows::PixelSize;

ComPtr<IMFSourceReader> OpenReader(const std::wstring& path) {
    impl::EnsureMediaFoundation();
    ComPtr<IMFSourceReader> reader;
    check_hresult(MFCreateSourceReaderFromURL(path.c_str(), nullptr, &reader));
    // Only the first video stream, decoded to NV12: the format decoders offer first, and one
    // whose two planes share a single pitch.
    check_hresult(reader->SetStreamSelection(MF_SOURCE_READER_ALL_STREAMS, FALSE));
    check_hresult(reader->SetStreamSelection(MF_SOURCE_READER_FIRST_VIDEO_STREAM, TRUE));
    ComPtr<IMFMediaType> type;
    check_hresult(MFCreateMediaType(&type));
    check_hresult(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video));
    check_hresult(type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12));
    check_hresult(
        reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.Get()));
    return reader;
}

// The file's own description of its frames; nothing when it cannot be read.
HalvotraWindows::VideoFrameTags ReadTags(const std::wstring& path) {
    const HalvotraWindows::UniqueFileHandle file(CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(file.Get(), &size)) return {};
    const HalvotraWindows::ReadAt read = [&file](uint64_t offset, uint8_t* out, size_t count) {
        size_t done = 0;
        while (done < count) {
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset + done);
            at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
            DWORD got = 0;
            const auto ask = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 20));
            if (!ReadFile(file.Get(), out + done, ask, &got, &at) || got == 0) break;
            done += got;
        }
        return done;
    };
    return HalvotraWindows::ReadVideoFrameTags(read, static_cast<uint64_t>(size.QuadPart));
}

Foundation::TimeSpan Duration(IMFSourceReader* reader) {
    HalvotraWindows::UniquePropVariant value;
    check_hresult(reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION,
                                                   value.Put()));
    return Foundation::TimeSpan(value ? static_cast<int64_t>(value.Get()->uhVal.QuadPart) : 0);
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

// What the decoder says of its frames' colours and turn; nothing where it says nothing.
HalvotraWindows::FrameLook LookOf(IMFMediaType* type, const HalvotraWindows::VideoFrameTags& tags,
                                  PixelSize picture) {
    using HalvotraWindows::YuvMatrix;
    using HalvotraWindows::YuvRange;
    std::optional<YuvMatrix> matrix;
    switch (MFGetAttributeUINT32(type, MF_MT_YUV_MATRIX, MFVideoTransferMatrix_Unknown)) {
        case MFVideoTransferMatrix_BT709:
            matrix = YuvMatrix::Bt709;
            break;
        case MFVideoTransferMatrix_BT601:
            matrix = YuvMatrix::Bt601;
            break;
    }
    std::optional<YuvRange> range;
    switch (MFGetAttributeUINT32(type, MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_Unknown)) {
        case MFNominalRange_0_255:
            range = YuvRange::Full;
            break;
        case MFNominalRange_16_235:
            range = YuvRange::Studio;
            break;
    }
    const auto rotation = static_cast<int>(MFGetAttributeUINT32(type, MF_MT_VIDEO_ROTATION, 0));
    return HalvotraWindows::ChooseFrameLook(matrix, range, rotation, tags, picture);
}

// The sample's picture as upright BGRA pixels.
std::vector<uint8_t> FrameToBgra(IMFMediaType* type, IMFSample* sample,
                                 const HalvotraWindows::VideoFrameTags& tags, PixelSize& size) {
    UINT32 width = 0, height = 0;
    check_hresult(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height));
    HalvotraWindows::VideoArea area;
    MFVideoArea aperture{};
    if (SUCCEEDED(type->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&aperture),
                                sizeof aperture, nullptr)) &&
        aperture.OffsetX.value >= 0 && aperture.OffsetY.value >= 0 && aperture.Area.cx > 0 &&
        aperture.Area.cy > 0) {
        area = {static_cast<uint32_t>(aperture.OffsetX.value),
                static_cast<uint32_t>(aperture.OffsetY.value),
                static_cast<uint32_t>(aperture.Area.cx), static_cast<uint32_t>(aperture.Area.cy)};
    }

    // The pitch as the platform states it: the 2D buffer's, else the media type's default
    // stride. A reader that states neither (Wine's pads rows to 4 bytes yet reports the plain
    // width) leaves it to the buffer's length.
    ComPtr<IMFMediaBuffer> buffer;
    check_hresult(sample->ConvertToContiguousBuffer(&buffer));
    ComPtr<IMF2DBuffer2> buffer2d;
    BYTE* data = nullptr;
    size_t length = 0;
    size_t pitch = 0;
    if (SUCCEEDED(buffer.As(&buffer2d))) {
        BYTE* start = nullptr;
        LONG linePitch = 0;
        DWORD bytes = 0;
        check_hresult(
            buffer2d->Lock2DSize(MF2DBuffer_LockFlags_Read, &data, &linePitch, &start, &bytes));
        if (linePitch <= 0 || data < start || static_cast<size_t>(data - start) > bytes) {
            buffer2d->Unlock2D();
            throw hresult_error(MF_E_INVALIDMEDIATYPE);
        }
        pitch = static_cast<size_t>(linePitch);
        length = bytes - static_cast<size_t>(data - start);
    } else {
        DWORD bytes = 0;
        check_hresult(buffer->Lock(&data, nullptr, &bytes));
        length = bytes;
        const auto stride = static_cast<INT32>(MFGetAttributeUINT32(type, MF_MT_DEFAULT_STRIDE, 0));
        if (stride > 0) pitch = static_cast<size_t>(stride);
    }
    struct Unlock {
        IMFMediaBuffer* buffer;
        IMF2DBuffer2* buffer2d;
        ~Unlock() { buffer2d ? buffer2d->Unlock2D() : buffer->Unlock(); }
    } unlock{buffer.Get(), buffer2d.Get()};

    const std::optional<HalvotraWindows::Nv12Frame> frame =
        HalvotraWindows::LocateNv12(data, length, {width, height}, pitch, area);
    if (!frame) throw hresult_error(MF_E_INVALIDMEDIATYPE);
    size = {frame->area.width, frame->area.height};
    const HalvotraWindows::FrameLook look = LookOf(type, tags, size);
    std::vector<uint8_t> pixels = HalvotraWindows::Nv12ToBgra(*frame, look.matrix, look.range);
    const int orientation = HalvotraWindows::OrientationForRotation(look.rotation);
    if (orientation != 1) {
        pixels = HalvotraWindows::OrientPixels(pixels, size, orientation);
        size = HalvotraWindows::OrientedSize(size, orientation);
    }
    return pixels;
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
    auto opened = std::make_shared<Opened>();
    opened->reader = OpenReader(path);
    const Foundation::TimeSpan duration = Duration(opened->reader.Get());
    opened->tags = ReadTags(path);
    co_return MediaClip(std::move(path), duration, std::move(opened));
}

Foundation::IAsyncOperation<Graphics::Imaging::ImageStream> MediaComposition::GetThumbnailAsync(
    Foundation::TimeSpan timeFromStart, int32_t scaledWidth, int32_t scaledHeight,
    VideoFramePrecision framePrecision) const {
    const std::vector<MediaClip> clips = m_clips.Items();
    co_await resume_background();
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

    MediaClip::Opened& opened = *clip->m_opened;
    // Swap, not move: mingw's ComPtr copies on move assignment, and two frames must never share
    // a reader.
    ComPtr<IMFSourceReader> taken;
    uint64_t framePixels = 0;
    {
        const impl::MtaScope apartment;
        {
            const std::lock_guard lock(opened.mutex);
            taken.Swap(opened.reader);
        }
        if (!taken) taken = OpenReader(clip->Path());
        ComPtr<IMFMediaType> declared;
        check_hresult(taken->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, &declared));
        UINT32 width = 0, height = 0;
        check_hresult(MFGetAttributeSize(declared.Get(), MF_MT_FRAME_SIZE, &width, &height));
        framePixels = uint64_t(width) * height;
    }
    // The decoded frame is held whole (and again as BGRA): its pixels come from the budget that
    // image decoding takes from, outside the apartment as the wait may move to another thread.
    const Graphics::Imaging::PixelReservation held =
        co_await Graphics::Imaging::PixelBudget::Process().Reserve(framePixels);
    const impl::MtaScope apartment;
    // Released before the apartment is left.
    ComPtr<IMFSourceReader> reader;
    reader.Swap(taken);
    HalvotraWindows::UniquePropVariant position;
    check_hresult(InitPropVariantFromInt64(within, position.Put()));
    check_hresult(reader->SetCurrentPosition(GUID_NULL, *position.Get()));
    const ComPtr<IMFSample> sample =
        ReadFrame(reader.Get(), within, framePrecision == VideoFramePrecision::NearestFrame);
    ComPtr<IMFMediaType> type;
    check_hresult(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, &type));
    PixelSize frame;
    std::vector<uint8_t> pixels = FrameToBgra(type.Get(), sample.Get(), opened.tags, frame);
    {
        // The next frame from this clip seeks again and needs no new reader.
        const std::lock_guard lock(opened.mutex);
        if (!opened.reader) opened.reader.Swap(reader);
    }
    const PixelSize target = ScaledSize(frame, scaledWidth, scaledHeight);
    if (!(target == frame)) {
        HalvotraWindows::AreaScaler scaler(frame, target);
        scaler.PushRows(pixels.data(), static_cast<size_t>(frame.width) * 4, frame.height);
        pixels = scaler.TakePixels();
    }
    co_return Graphics::Imaging::ImageStream(HalvotraWindows::EncodeBmp(pixels, target));
}

}  // namespace winrt::Windows::Media::Editing
