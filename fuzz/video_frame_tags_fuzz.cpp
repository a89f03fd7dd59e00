// The video header reader on hostile files: reads only within the file, a bounded number of
// times, and answers one of the four quarter turns.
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
    return 0;
}
