/*
 * Turns a platform random-access stream into a read-only COM IStream, and decodes one WIC frame
 * into BGRA pixels that are scaled and turned upright. PlatformStream joins a list of file spans
 * into one continuous range of bytes. Each read finds the span that holds the stream's own
 * position, seeks the platform stream there and reads until the span or the request runs out.
 * DecodeFrame first asks the decoder for a smaller image through ScaledDecode, then runs it
 * through a BGRA format converter. It then copies the result straight into out, or pulls it a
 * strip of rows at a time into an AreaScaler or into OrientedRows.
 */
#include "platform/winrt/imaging/ImagingCom.h"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "common/ComObject.h"
#include "platform/winrt/Error.h"

namespace winrt::impl {

namespace {

class PlatformStream final : public IStream {
public:
    PlatformStream(Windows::Storage::Streams::IRandomAccessStream stream,
                   std::vector<HalvotraWindows::FileSpan> spans)
        : m_stream(std::move(stream)), m_spans(std::move(spans)) {
        // m_starts is the running total of span lengths: spans of lengths 100 and 50 give starts
        // {0, 100} and m_size 150.
        for (const HalvotraWindows::FileSpan& span : m_spans) {
            m_starts.push_back(m_size);
            m_size += span.length;
        }
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // IStream derives from ISequentialStream and IUnknown, so the same pointer answers all
        // three.
        if (iid == __uuidof(IUnknown) || iid == __uuidof(ISequentialStream) ||
            iid == __uuidof(IStream)) {
            *out = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_refs); }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG refs = InterlockedDecrement(&m_refs);
        // m_refs starts at 1, so the creator's reference is the first one and the last Release
        // frees the object.
        if (refs == 0) delete this;
        return refs;
    }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override {
        return Guard([&] {
            ULONG total = 0;
            auto* bytes = static_cast<uint8_t*>(buffer);
            // A read that crosses a span boundary takes one pass per span; the check against
            // m_size keeps the span index and the offset within the span in range.
            while (total < count && m_position < m_size) {
                // The span that holds the position, and where in the file that is.
                const size_t i = static_cast<size_t>(
                    std::upper_bound(m_starts.begin(), m_starts.end(), m_position) -
                    m_starts.begin() - 1);
                // upper_bound finds the first start above the position, and one less is the span
                // that holds it. With starts {0, 100} and position 120, i is 1 and within is 20. A
                // zero-length span shares its start with the next span, so it is passed over.
                const uint64_t within = m_position - m_starts[i];
                // Limited by what is left of the request and of this span, so the result fits in
                // 32 bits because count is a ULONG.
                const auto want = static_cast<uint32_t>(
                    std::min<uint64_t>(count - total, m_spans[i].length - within));
                // The platform stream is moved to the file offset on every pass, because its own
                // position may have changed since the last read.
                m_stream.Seek(m_spans[i].offset + within);
                uint32_t got = 0;
                while (got < want) {
                    const uint32_t n = m_stream.ReadBlocking(bytes + total + got, want - got);
                    // Zero bytes means the platform stream has ended early; the short count then
                    // stops the outer loop as well.
                    if (n == 0) break;
                    got += n;
                }
                total += got;
                m_position += got;
                if (got < want) break;
            }
            if (read) *read = total;
            // S_FALSE reports a short read, including one that starts at or past the end.
            return total == count ? S_OK : S_FALSE;
        });
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override {
        return STG_E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                   ULARGE_INTEGER* position) override {
        return Guard([&] {
            LONGLONG base = 0;
            if (origin == STREAM_SEEK_CUR) {
                base = static_cast<LONGLONG>(m_position);
            } else if (origin == STREAM_SEEK_END) {
                base = static_cast<LONGLONG>(m_size);
            } else if (origin != STREAM_SEEK_SET) {
                return STG_E_INVALIDFUNCTION;
            }
            // A position past the end is accepted and only reads fewer bytes. For example,
            // STREAM_SEEK_END with -10 on a size of 150 gives 140.
            const LONGLONG to = base + move.QuadPart;
            if (to < 0) return STG_E_INVALIDFUNCTION;
            m_position = static_cast<uint64_t>(to);
            if (position) position->QuadPart = static_cast<ULONGLONG>(to);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                     ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    // Only the type and size are filled in; every other field stays zero, whatever flag is passed.
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        if (!stat) return E_POINTER;
        return Guard([&] {
            *stat = {};
            stat->type = STGTY_STREAM;
            stat->cbSize.QuadPart = m_size;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    // Turns any exception, including a failure of the platform stream, into the HRESULT from
    // to_hresult_error, so no exception crosses the COM boundary.
    template <class F>
    static HRESULT Guard(F&& f) noexcept {
        try {
            return f();
        } catch (...) {
            return to_hresult_error().code();
        }
    }
    Windows::Storage::Streams::IRandomAccessStream m_stream;
    // The view: these spans of the file, one after another; m_starts holds where each begins in
    // the view. The position is the view's own, so whoever else moves the stream's does not
    // disturb it.
    std::vector<HalvotraWindows::FileSpan> m_spans;
    std::vector<uint64_t> m_starts;
    uint64_t m_size = 0;
    uint64_t m_position = 0;
    LONG m_refs = 1;
};

// Source rows asked of the decoder at a time, and the most bytes such a strip may take (a strip
// of a very wide image is fewer rows).
constexpr uint32_t kStripRows = 16;
// That is 4 MiB per strip. A row of 65536 pixels is 262144 bytes, so a strip gets the full 16
// rows; a row of 300000 pixels is 1.2 MB, so a strip gets 3 rows.
constexpr size_t kStripBytes = 4 << 20;

// The frame decoded at the decoder's closest smaller size that still holds target, as a bitmap in
// the pixel format the decoder gives; nothing when the decoder cannot scale or has no such size.
Microsoft::WRL::ComPtr<IWICBitmapSource> ScaledDecode(IWICImagingFactory* factory,
                                                      IWICBitmapSource* frame,
                                                      HalvotraWindows::PixelSize stored,
                                                      HalvotraWindows::PixelSize target) {
    using Microsoft::WRL::ComPtr;
    ComPtr<IWICBitmapSourceTransform> transform;
    // Decoders without IWICBitmapSourceTransform cannot scale while decoding, so the caller falls
    // back to full-size rows.
    if (FAILED(frame->QueryInterface(IID_PPV_ARGS(&transform)))) return nullptr;
    UINT width = target.width, height = target.height;
    // width and height go in as target and come back as the size the decoder can give.
    if (FAILED(transform->GetClosestSize(&width, &height))) return nullptr;
    // Smaller than target would lose detail that averaging down keeps; the stored size saves
    // nothing.
    if (width < target.width || height < target.height || width > stored.width ||
        height > stored.height || (width == stored.width && height == stored.height))
        return nullptr;
    // BGRA is a request only; the decoder replaces it with the nearest format it can give, and the
    // converter in DecodeFrame handles the rest.
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    if (FAILED(transform->GetClosestPixelFormat(&format))) return nullptr;
    ComPtr<IWICBitmap> bitmap;
    // The bitmap owns the decoded pixels, and CopyPixels writes them into its memory through the
    // lock.
    check_hresult(factory->CreateBitmap(width, height, format, WICBitmapCacheOnLoad, &bitmap));
    {
        // The braces make the lock go out of scope before the bitmap is returned and read.
        const WICRect all{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
        ComPtr<IWICBitmapLock> lock;
        check_hresult(bitmap->Lock(&all, WICBitmapLockWrite, &lock));
        UINT stride = 0, size = 0;
        BYTE* data = nullptr;
        check_hresult(lock->GetStride(&stride));
        check_hresult(lock->GetDataPointer(&size, &data));
        check_hresult(transform->CopyPixels(nullptr, width, height, &format,
                                            WICBitmapTransformRotate0, stride, size, data));
    }
    return bitmap;
}

}  // namespace

Microsoft::WRL::ComPtr<IStream> MakeComStream(Windows::Storage::Streams::IRandomAccessStream stream,
                                              std::vector<HalvotraWindows::FileSpan> spans) {
    // The new object already holds one reference, and the returned pointer takes it over.
    return HalvotraWindows::AdoptComReference<IStream>(
        new PlatformStream(std::move(stream), std::move(spans)));
}

Microsoft::WRL::ComPtr<IStream> MakeComStream(
    Windows::Storage::Streams::IRandomAccessStream stream) {
    const uint64_t size = stream.Size();
    // One span that covers the whole stream from offset 0.
    return MakeComStream(std::move(stream), {{0, size}});
}

void DecodeFrame(IWICImagingFactory* factory, IWICBitmapSource* frame,
                 HalvotraWindows::PixelSize stored, HalvotraWindows::PixelSize target,
                 int orientation, uint8_t* out) {
    using HalvotraWindows::PixelSize;
    using Microsoft::WRL::ComPtr;
    ComPtr<IWICBitmapSource> source = frame;
    PixelSize size = stored;
    if (!(target == stored)) {
        // size becomes the decoder's reduced size. For a 4000×3000 frame and a 1000×750 target, a
        // decode at exactly 1000×750 needs no scaler; a decode at 2000×1500 is averaged down
        // afterwards.
        if (ComPtr<IWICBitmapSource> scaled = ScaledDecode(factory, frame, stored, target)) {
            check_hresult(scaled->GetSize(&size.width, &size.height));
            source = scaled;
        }
    }
    ComPtr<IWICFormatConverter> converter;
    check_hresult(factory->CreateFormatConverter(&converter));
    // Every source format leaves here as 32bpp BGRA, so the code below can count 4 bytes per
    // pixel.
    check_hresult(converter->Initialize(source.Get(), GUID_WICPixelFormat32bppBGRA,
                                        WICBitmapDitherTypeNone, nullptr, 0.0,
                                        WICBitmapPaletteTypeCustom));
    const HalvotraWindows::OrientedRows rows(target, orientation, out);
    const UINT stride = size.width * 4;
    // Orientations 2 to 8 need a turn or flip; 1, and any value outside 1 to 8, is treated as
    // upright.
    const bool upright = orientation < 2 || orientation > 8;
    // The direct copy is used only when there is neither scaling nor turning, and then out holds
    // exactly stride × height bytes.
    if (size == target && upright) {
        // Straight into the result.
        const UINT bytes = stride * size.height;
        check_hresult(converter->CopyPixels(nullptr, stride, bytes, out));
        // Every alpha byte is set to 255, whatever alpha the source carried.
        for (UINT i = 3; i < bytes; i += 4) out[i] = 255;
        return;
    }
    const uint32_t stripRows =
        static_cast<uint32_t>(std::clamp<size_t>(kStripBytes / stride, 1, kStripRows));
    std::vector<uint8_t> strip(static_cast<size_t>(stride) * stripRows);
    std::optional<HalvotraWindows::AreaScaler> scaler;
    // The scaler is built only when the sizes differ; an unscaled image that needs turning goes
    // row by row to rows.
    if (!(size == target)) scaler.emplace(size, target, rows);
    for (uint32_t y = 0; y < size.height; y += stripRows) {
        // The last strip may be short: a height of 40 with 16-row strips gives 16, 16 and 8.
        const uint32_t count = std::min(stripRows, size.height - y);
        const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(size.width),
                           static_cast<INT>(count)};
        check_hresult(converter->CopyPixels(&rect, stride, stride * count, strip.data()));
        if (scaler) {
            scaler->PushRows(strip.data(), stride, count);
            continue;
        }
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* row = strip.data() + static_cast<size_t>(i) * stride;
            for (UINT k = 3; k < stride; k += 4) row[k] = 255;
            rows.Put(y + i, row);
        }
    }
}

}  // namespace winrt::impl
