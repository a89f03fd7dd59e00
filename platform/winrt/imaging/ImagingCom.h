#pragma once
// The COM side of the imaging stand-in: a COM stream over a platform stream, and the decoding of
// one WIC frame into upright, scaled BGRA pixels.
#include <windows.h>
#include <objidl.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <cstdint>
#include <vector>

#include "codecs/ImagePixels.h"
#include "codecs/PngChunks.h"
#include "platform/winrt/storage/StorageStreams.h"

// The interface through which a WIC decoder scales, turns or converts while it decodes; mingw's
// headers lack it. Declared from its documented IID and method order.
MIDL_INTERFACE("3B16811B-6A43-4ec9-B713-3D5A0C13B940")
IWICBitmapSourceTransform : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CopyPixels(
        const WICRect* rect, UINT width, UINT height, WICPixelFormatGUID* format,
        WICBitmapTransformOptions transform, UINT stride, UINT bufferSize, BYTE* buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClosestSize(UINT * width, UINT * height) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID * format) = 0;
    virtual HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions transform,
                                                           BOOL * supported) = 0;
};
__CRT_UUID_DECL(IWICBitmapSourceTransform, 0x3b16811b, 0x6a43, 0x4ec9, 0xb7, 0x13, 0x3d, 0x5a, 0x0c,
                0x13, 0xb9, 0x40)

namespace winrt::impl {

// A COM stream that reads, seeks and reports the size of a platform stream; writing is refused.
// It keeps a position of its own: the platform stream's is moved as it reads.
Microsoft::WRL::ComPtr<IStream> MakeComStream(
    Windows::Storage::Streams::IRandomAccessStream stream);
// The same over a view of the stream: the spans of it, one after another, as if the bytes
// between them were not there.
Microsoft::WRL::ComPtr<IStream> MakeComStream(Windows::Storage::Streams::IRandomAccessStream stream,
                                              std::vector<HalvotraWindows::FileSpan> spans);

// Decodes frame (stored pixels in size) into out: OrientedSize(target, orientation) pixels of
// BGRA with alpha 255, averaged down (or repeated up) to target, the size before turning, and
// turned upright for the EXIF orientation. Where the frame's decoder scales while it decodes
// (IWICBitmapSourceTransform: the Windows JPEG decoder does, by 1/2, 1/4 and 1/8; Wine's
// decoders do not), only the smallest image it offers that is no smaller than target is decoded.
// Otherwise rows come from the decoder a strip at a time, so nothing the size of the stored
// image is allocated here unless target is that size. Throws hresult_error for the decoder's
// failures.
void DecodeFrame(IWICImagingFactory* factory, IWICBitmapSource* frame,
                 HalvotraWindows::PixelSize stored, HalvotraWindows::PixelSize target,
                 int orientation, uint8_t* out);

}  // namespace winrt::impl
