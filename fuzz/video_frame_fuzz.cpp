// NV12 layout and conversion on hostile sizes, pitches and areas: a located frame is converted
// without reading outside the buffer (the sanitizer watches), to exactly its area's pixels.
#include <cstring>
#include <vector>

#include "fuzz/FuzzText.h"
#include "codecs/VideoFrame.h"

using namespace HalvotraWindows;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 14) return 0;
    const auto u16 = [&](size_t at) { return static_cast<uint32_t>(data[at] | data[at + 1] << 8); };
    const PixelSize frame{u16(0) % 300, u16(2) % 300};
    const size_t pitch = u16(4) % 700;
    const VideoArea area{u16(6) % 320, u16(8) % 320, u16(10) % 320, u16(12) % 320};
    // The buffer is its own allocation of exactly the remaining bytes, so any overread is seen.
    const std::vector<uint8_t> buffer(data + 14, data + size);
    const auto located = LocateNv12(buffer.data(), buffer.size(), frame, pitch, area);
    if (!located) return 0;
    const auto matrix = data[0] & 1 ? YuvMatrix::Bt709 : YuvMatrix::Bt601;
    const auto range = data[1] & 1 ? YuvRange::Full : YuvRange::Studio;
    const std::vector<uint8_t> bgra = Nv12ToBgra(*located, matrix, range);
    HALVOTRA_FUZZ_CHECK(located->area.width <= frame.width && located->area.height <= frame.height);
    HALVOTRA_FUZZ_CHECK(bgra.size() == size_t(located->area.width) * located->area.height * 4);
    return 0;
}
