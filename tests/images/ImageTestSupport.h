#pragma once
// Helpers of the image tests: images made in memory, JPEG files taken apart and decoded back
// through WIC, and a private temporary folder for the module's output.
#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "codecs/ImagePixels.h"
#include "codecs/JpegEncoder.h"
#include "platform/winrt/Error.h"
#include "tests/images/ImageFiles.h"
#include "testkit/FileBytes.h"

namespace HalvotraWindows::ImageTests {

struct Bgra {
    uint8_t b, g, r;
};

struct Decoded {
    PixelSize size;
    std::vector<uint8_t> pixels;  // BGRA
    Bgra At(uint32_t x, uint32_t y) const {
        const uint8_t* p = pixels.data() + (static_cast<size_t>(y) * size.width + x) * 4;
        return {p[0], p[1], p[2]};
    }
};

// Solid quadrants: top-left red, top-right green, bottom-left blue, bottom-right white.
inline std::vector<uint8_t> Quadrants(PixelSize size) {
    std::vector<uint8_t> bgra(static_cast<size_t>(size.width) * size.height * 4);
    for (uint32_t y = 0; y < size.height; ++y) {
        for (uint32_t x = 0; x < size.width; ++x) {
            const bool right = x >= size.width / 2, bottom = y >= size.height / 2;
            Bgra c = !bottom ? (!right ? Bgra{0, 0, 255} : Bgra{0, 255, 0})
                             : (!right ? Bgra{255, 0, 0} : Bgra{255, 255, 255});
            uint8_t* p = bgra.data() + (static_cast<size_t>(y) * size.width + x) * 4;
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            p[3] = 255;
        }
    }
    return bgra;
}

// Smooth gradients with some texture, so that quality settings change the encoded size.
inline std::vector<uint8_t> Gradient(PixelSize size) {
    std::vector<uint8_t> bgra(static_cast<size_t>(size.width) * size.height * 4);
    for (uint32_t y = 0; y < size.height; ++y) {
        for (uint32_t x = 0; x < size.width; ++x) {
            uint8_t* p = bgra.data() + (static_cast<size_t>(y) * size.width + x) * 4;
            p[0] = static_cast<uint8_t>(x * 255 / std::max(1u, size.width - 1));
            p[1] = static_cast<uint8_t>(y * 255 / std::max(1u, size.height - 1));
            p[2] = static_cast<uint8_t>(((x / 3) ^ (y / 5)) * 37);
            p[3] = 255;
        }
    }
    return bgra;
}

// A JPEG with an EXIF block placed right after its start marker.
inline std::vector<uint8_t> JpegWithOrientation(const std::vector<uint8_t>& bgra, PixelSize size,
                                                int orientation) {
    std::vector<uint8_t> jpeg =
        EncodeJpeg(bgra.data(), size.width, size.height, size.width * 4, 95, 1);
    const std::vector<uint8_t> exif = ImageFiles::ExifBlock(orientation);
    jpeg.insert(jpeg.begin() + 2, exif.begin(), exif.end());
    return jpeg;
}

// The shared whole-file helpers, in the byte vectors the image code works with.
inline void WriteBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    Testing::WriteFileBytes(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::wstring& path) {
    const std::string bytes = Testing::ReadFileBytes(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Decodes with WIC (the platform's own decoder), to BGRA.
inline Decoded DecodeWithWic(const std::vector<uint8_t>& bytes) {
    using Microsoft::WRL::ComPtr;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<IWICImagingFactory> factory;
    winrt::check_hresult(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_PPV_ARGS(&factory)));
    ComPtr<IWICStream> stream;
    winrt::check_hresult(factory->CreateStream(&stream));
    winrt::check_hresult(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()),
                                                      static_cast<DWORD>(bytes.size())));
    ComPtr<IWICBitmapDecoder> decoder;
    winrt::check_hresult(factory->CreateDecoderFromStream(
        stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, &decoder));
    ComPtr<IWICBitmapFrameDecode> frame;
    winrt::check_hresult(decoder->GetFrame(0, &frame));
    ComPtr<IWICFormatConverter> converter;
    winrt::check_hresult(factory->CreateFormatConverter(&converter));
    winrt::check_hresult(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA,
                                               WICBitmapDitherTypeNone, nullptr, 0,
                                               WICBitmapPaletteTypeCustom));
    Decoded out;
    winrt::check_hresult(converter->GetSize(&out.size.width, &out.size.height));
    out.pixels.resize(static_cast<size_t>(out.size.width) * out.size.height * 4);
    winrt::check_hresult(converter->CopyPixels(
        nullptr, out.size.width * 4, static_cast<UINT>(out.pixels.size()), out.pixels.data()));
    return out;
}

// The quantisation tables of a JPEG (natural order), by table id; empty when absent.
inline std::array<std::vector<uint16_t>, 4> QuantTables(const std::vector<uint8_t>& jpeg) {
    static constexpr uint8_t kZigzag[64] = {
        0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
        41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
        30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    std::array<std::vector<uint16_t>, 4> tables;
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const size_t length = jpeg[at + 2] << 8 | jpeg[at + 3];
        if (jpeg[at + 1] == 0xDB) {
            for (size_t p = at + 4; p + 65 <= at + 2 + length; p += 65) {
                std::vector<uint16_t> table(64);
                for (int k = 0; k < 64; ++k) table[kZigzag[k]] = jpeg[p + 1 + k];
                tables[jpeg[p] & 3] = table;
            }
        }
        at += 2 + length;
    }
    return tables;
}

inline std::vector<uint16_t> ToVector(const std::array<uint16_t, 64>& table) {
    return {table.begin(), table.end()};
}

// Largest difference of any colour channel between two images of one size.
inline int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (i % 4 == 3) continue;
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    }
    return worst;
}

// Mean difference of the colour channels of two images of one size.
inline double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (i % 4 == 3) continue;
        sum += std::abs(int(a[i]) - int(b[i]));
        ++count;
    }
    return count ? sum / count : 0;
}

// Which of the quadrant colours a pixel shows: 'R', 'G', 'B', 'W', or '?'.
inline char ColourName(Bgra c) {
    const bool r = c.r > 160, g = c.g > 160, b = c.b > 160;
    if (r && g && b) return 'W';
    if (r && !g && !b) return 'R';
    if (!r && g && !b) return 'G';
    if (!r && !g && b) return 'B';
    return '?';
}

// "Z:\..." for a Linux path, as Wine's drive Z shows it.
inline std::wstring WinePath(const char* unixPath) {
    std::wstring path = L"Z:";
    for (const char* p = unixPath; *p; ++p) path.push_back(*p == '/' ? L'\\' : wchar_t(*p));
    return path;
}

// A fixture of tests/images/fixtures (made by make-image-fixtures.sh), found through
// HALVOTRA_IMAGE_FIXTURES, which CTest sets.
inline std::vector<uint8_t> FixtureBytes(const std::string& name) {
    const char* folder = std::getenv("HALVOTRA_IMAGE_FIXTURES");
    if (!folder) throw std::runtime_error("HALVOTRA_IMAGE_FIXTURES is not set");
    return ReadBytes(WinePath(folder) + L"\\" + Utf8ToWide(name));
}

// Peak signal-to-noise ratio in dB over the colour channels of two BGRA images of one size
// (alpha ignored); 99 for identical images.
inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
        ++count;
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * count / sum);
}

}  // namespace HalvotraWindows::ImageTests
