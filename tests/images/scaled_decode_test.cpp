// Decoding a frame whose decoder scales while it decodes (IWICBitmapSourceTransform, as Windows'
// JPEG decoder does). Wine's decoders offer no such thing, so a frame of our own plays one: it
// scales by 1/2, 1/4 or 1/8 and hands out 24-bit BGR.
#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <vector>

#include <gtest/gtest.h>

#include "platform/winrt/Error.h"
#include "platform/winrt/imaging/ImagingCom.h"
#include "tests/images/ImageTestSupport.h"

namespace HalvotraWindows {
namespace {

using Microsoft::WRL::ComPtr;

// 64x48 of 4x4 blocks, each of one colour: every average over whole blocks is exact.
constexpr PixelSize kStored{64, 48};
uint8_t BlockColour(uint32_t bx, uint32_t by, int channel) {
    return static_cast<uint8_t>(channel == 0 ? bx * 15 : channel == 1 ? by * 20 : 250 - bx * 7);
}

class ScalingFrame final : public IWICBitmapSource, public IWICBitmapSourceTransform {
public:
    // The largest scale (1/2, 1/4, 1/8) allowed, and whether the closest size offered falls short
    // of what is asked, as a decoder may.
    ScalingFrame(uint32_t largestScale, bool shortOfTheAsk)
        : m_largestScale(largestScale), m_short(shortOfTheAsk) {}

    int fullCopies = 0;
    int scaledCopies = 0;
    PixelSize scaledSize;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IWICBitmapSource)) {
            *out = static_cast<IWICBitmapSource*>(this);
        } else if (iid == __uuidof(IWICBitmapSourceTransform)) {
            *out = static_cast<IWICBitmapSourceTransform*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    // Lives on the test's stack.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
        *width = kStored.width;
        *height = kStored.height;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
        *format = GUID_WICPixelFormat32bppBGRA;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetResolution(double* x, double* y) override {
        *x = *y = 96;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT size,
                                         BYTE* out) override {
        ++fullCopies;
        const WICRect all{0, 0, INT(kStored.width), INT(kStored.height)};
        const WICRect r = rect ? *rect : all;
        if (UINT(r.Height) * stride > size) return E_INVALIDARG;
        for (INT y = 0; y < r.Height; ++y) {
            for (INT x = 0; x < r.Width; ++x) {
                BYTE* p = out + y * stride + x * 4;
                for (int k = 0; k < 3; ++k) p[k] = BlockColour((r.X + x) / 4, (r.Y + y) / 4, k);
                p[3] = 255;
            }
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT width, UINT height,
                                         WICPixelFormatGUID* format,
                                         WICBitmapTransformOptions transform, UINT stride,
                                         UINT size, BYTE* out) override {
        ++scaledCopies;
        scaledSize = {width, height};
        const uint32_t scale = kStored.width / width;
        if (rect || !format || *format != GUID_WICPixelFormat24bppBGR ||
            transform != WICBitmapTransformRotate0 || kStored.width % width != 0 ||
            kStored.height / height != scale || height * stride > size)
            return E_INVALIDARG;
        for (UINT y = 0; y < height; ++y) {
            for (UINT x = 0; x < width; ++x) {
                for (int k = 0; k < 3; ++k) {
                    unsigned sum = 0;
                    for (uint32_t i = 0; i < scale * scale; ++i)
                        sum += BlockColour((x * scale + i % scale) / 4, (y * scale + i / scale) / 4,
                                           k);
                    out[y * stride + x * 3 + k] = static_cast<BYTE>(sum / (scale * scale));
                }
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* width, UINT* height) override {
        uint32_t scale = 1;
        while (scale < m_largestScale && kStored.width / (scale * 2) >= *width &&
               kStored.height / (scale * 2) >= *height)
            scale *= 2;
        if (m_short) scale *= 2;
        *width = kStored.width / scale;
        *height = kStored.height / scale;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* format) override {
        *format = GUID_WICPixelFormat24bppBGR;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions transform,
                                                   BOOL* supported) override {
        *supported = transform == WICBitmapTransformRotate0;
        return S_OK;
    }

private:
    uint32_t m_largestScale;
    bool m_short;
};

class ScaledDecodeTest : public testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        winrt::check_hresult(CoCreateInstance(CLSID_WICImagingFactory, nullptr,
                                              CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&m_factory)));
    }
    std::vector<uint8_t> Decode(ScalingFrame& frame, PixelSize target, int orientation) {
        std::vector<uint8_t> out(size_t(target.width) * target.height * 4, 0xEE);
        winrt::impl::DecodeFrame(m_factory.Get(), &frame, kStored, target, orientation, out.data());
        return out;
    }
    ComPtr<IWICImagingFactory> m_factory;
};

// Each pixel of a 16x12 result covers one 4x4 block: it is that block's colour.
void ExpectBlocks(const std::vector<uint8_t>& out, bool turned) {
    for (uint32_t y = 0; y < 12; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            // Turned a quarter clockwise, stored block (bx, by) shows at (11 - by, bx).
            const uint8_t* p =
                out.data() + (turned ? (size_t(x) * 12 + 11 - y) : (size_t(y) * 16 + x)) * 4;
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(p[k], BlockColour(x, y, k), 1) << x << "," << y << " turned " << turned;
            ASSERT_EQ(p[3], 255);
        }
    }
}

TEST_F(ScaledDecodeTest, DecodesOnlyTheSmallestImageTheDecoderOffersThatHoldsTheTarget) {
    // Scaling by 1/4 gives 16x12 itself; a decoder that stops at 1/2 gives 32x24, averaged down.
    for (const uint32_t largestScale : {8u, 2u}) {
        for (const int orientation : {1, 6}) {
            ScalingFrame frame(largestScale, false);
            const auto out = Decode(frame, {16, 12}, orientation);
            EXPECT_EQ(frame.fullCopies, 0);
            EXPECT_EQ(frame.scaledCopies, 1);
            const PixelSize decoded = largestScale == 8 ? PixelSize{16, 12} : PixelSize{32, 24};
            EXPECT_EQ(frame.scaledSize, decoded);
            ExpectBlocks(out, orientation == 6);
        }
    }
}

TEST_F(ScaledDecodeTest, DecodesEveryRowWhenTheDecoderCannotScaleUsefully) {
    // A closest size short of the target would lose detail; the stored size itself saves
    // nothing; a target of the stored size needs no scaling.
    struct Case {
        uint32_t largestScale;
        bool shortOfTheAsk;
        PixelSize target;
    };
    for (const Case& c :
         {Case{8, true, {16, 12}}, Case{1, false, {16, 12}}, Case{8, false, kStored}}) {
        ScalingFrame frame(c.largestScale, c.shortOfTheAsk);
        const auto out = Decode(frame, c.target, 1);
        EXPECT_GT(frame.fullCopies, 0);
        EXPECT_EQ(frame.scaledCopies, 0);
        if (c.target == PixelSize{16, 12}) ExpectBlocks(out, false);
    }
}

}  // namespace
}  // namespace HalvotraWindows
