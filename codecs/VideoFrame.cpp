#include "codecs/VideoFrame.h"

#include <algorithm>
#include <cmath>

namespace HalvotraWindows {

YuvMatrix UntaggedMatrix(PixelSize frame) {
    return frame.width >= 1280 || frame.height > 576 ? YuvMatrix::Bt709 : YuvMatrix::Bt601;
}

std::optional<Nv12Frame> LocateNv12(const uint8_t* data, size_t length, PixelSize frame,
                                    size_t pitch, VideoArea area) {
    if (!data || frame.width == 0 || frame.height == 0) return std::nullopt;
    const size_t rowBytes = (static_cast<size_t>(frame.width) + 1) & ~size_t(1);
    const size_t lumaRows = (static_cast<size_t>(frame.height) + 1) & ~size_t(1);
    const size_t chromaRows = lumaRows / 2;
    if (pitch == 0) {
        if (length % (lumaRows + chromaRows) != 0) return std::nullopt;
        pitch = length / (lumaRows + chromaRows);
    }
    if (pitch < rowBytes) return std::nullopt;
    // The last chroma row need not be padded to the pitch.
    if (length < rowBytes || pitch > (length - rowBytes) / (lumaRows + chromaRows - 1))
        return std::nullopt;

    VideoArea picture = area;
    if (picture.width == 0 || picture.height == 0 || picture.x >= frame.width ||
        picture.y >= frame.height) {
        picture = {0, 0, frame.width, frame.height};
    }
    picture.width = std::min(picture.width, frame.width - picture.x);
    picture.height = std::min(picture.height, frame.height - picture.y);
    return Nv12Frame{data, data + pitch * lumaRows, pitch, picture};
}

namespace {

// The conversion in 16.16 fixed point.
struct Coefficients {
    int lumaOffset;  // subtracted from luma
    int lumaScale;
    int redFromV;
    int greenFromU;
    int greenFromV;
    int blueFromU;
};

Coefficients CoefficientsFor(YuvMatrix matrix, YuvRange range) {
    // The luma weights of red and blue; green's is what remains.
    const double kr = matrix == YuvMatrix::Bt709 ? 0.2126 : 0.299;
    const double kb = matrix == YuvMatrix::Bt709 ? 0.0722 : 0.114;
    const double kg = 1.0 - kr - kb;
    const bool studio = range == YuvRange::Studio;
    const double lumaScale = studio ? 255.0 / 219.0 : 1.0;
    const double chromaScale = studio ? 255.0 / 224.0 : 1.0;
    const auto fixed = [](double value) { return static_cast<int>(std::lround(value * 65536.0)); };
    return {studio ? 16 : 0,
            fixed(lumaScale),
            fixed(2.0 * (1.0 - kr) * chromaScale),
            fixed(-2.0 * (1.0 - kb) * kb / kg * chromaScale),
            fixed(-2.0 * (1.0 - kr) * kr / kg * chromaScale),
            fixed(2.0 * (1.0 - kb) * chromaScale)};
}

uint8_t Clamp16(int value) {
    return static_cast<uint8_t>(std::clamp((value + 32768) >> 16, 0, 255));
}

}  // namespace

std::vector<uint8_t> Nv12ToBgra(const Nv12Frame& frame, YuvMatrix matrix, YuvRange range) {
    const Coefficients k = CoefficientsFor(matrix, range);
    const VideoArea& area = frame.area;
    std::vector<uint8_t> out(static_cast<size_t>(area.width) * area.height * 4);
    for (uint32_t row = 0; row < area.height; ++row) {
        const size_t y = static_cast<size_t>(area.y) + row;
        const uint8_t* luma = frame.luma + y * frame.pitch;
        const uint8_t* chroma = frame.chroma + (y / 2) * frame.pitch;
        uint8_t* o = out.data() + static_cast<size_t>(row) * area.width * 4;
        for (uint32_t column = 0; column < area.width; ++column, o += 4) {
            const size_t x = static_cast<size_t>(area.x) + column;
            const int l = (luma[x] - k.lumaOffset) * k.lumaScale;
            const int u = chroma[(x & ~size_t(1)) + 0] - 128;
            const int v = chroma[(x & ~size_t(1)) + 1] - 128;
            o[0] = Clamp16(l + k.blueFromU * u);
            o[1] = Clamp16(l + k.greenFromU * u + k.greenFromV * v);
            o[2] = Clamp16(l + k.redFromV * v);
            o[3] = 255;
        }
    }
    return out;
}

int OrientationForRotation(int anticlockwiseDegrees) {
    switch (anticlockwiseDegrees) {
        case 90:
            return 6;
        case 180:
            return 3;
        case 270:
            return 8;
        default:
            return 1;
    }
}

}  // namespace HalvotraWindows
