// The video header reader on hostile files: reads only within the file, a bounded number of
// times, and answers one of the four quarter turns. An AVI file has no turn, and the only colours
// it states are those of Motion JPEG (full-range BT.601).
#include <algorithm>
#include <cstring>

#include "fuzz/FuzzText.h"
#include "codecs/VideoFrameTags.h"

using namespace HalvotraWindows;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int reads = 0;
    const ReadAt read = [&](uint64_t at, uint8_t* out, size_t count) -> size_t {
        ++reads;
        HALVOTRA_FUZZ_CHECK(at <= size && count <= size - at);
        std::memcpy(out, data + at, count);
        return count;
    };
    const VideoFrameTags tags = ReadVideoFrameTags(read, size);
    HALVOTRA_FUZZ_CHECK(tags.rotation == 0 || tags.rotation == 90 || tags.rotation == 180 ||
                        tags.rotation == 270);
    HALVOTRA_FUZZ_CHECK(reads <= 4096);
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "AVI ", 4) == 0) {
        HALVOTRA_FUZZ_CHECK(tags.rotation == 0);
        HALVOTRA_FUZZ_CHECK(tags.matrix.has_value() == tags.range.has_value());
        if (tags.matrix)
            HALVOTRA_FUZZ_CHECK(*tags.matrix == YuvMatrix::Bt601 && *tags.range == YuvRange::Full);
    }
    return 0;
}
