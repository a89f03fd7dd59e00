// The H.264 signal type read from sequence parameters that hold zero bytes before it, in files
// made by ffmpeg with x264 (tests/images/fixtures/make-videos.sh). The expected matrix and range
// are ffprobe's color_space and color_range of each file.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/VideoFrameTags.h"
#include "tests/images/ImageTestSupport.h"

namespace HalvotraWindows {
namespace {

VideoFrameTags TagsOf(const std::vector<uint8_t>& bytes) {
    const ReadAt read = [&](uint64_t at, uint8_t* out, size_t size) -> size_t {
        if (at >= bytes.size()) return 0;
        const size_t count = std::min<size_t>(size, bytes.size() - at);
        std::copy_n(bytes.data() + at, count, out);
        return count;
    };
    return ReadVideoFrameTags(read, bytes.size());
}

TEST(SequenceParameters, ZeroBytesBeforeTheSignalTypeAreReadAsTheStreamMeansThem) {
    struct Case {
        const char* file;
        const char* what;
        YuvMatrix matrix;
        YuvRange range;
    };
    const Case cases[] = {
        // 00 00 03 00 in the stream: the 03 is no data.
        {"h264-322x180-sar16384.mp4", "pc, bt709", YuvMatrix::Bt709, YuvRange::Full},
        // 01 00 03 05: a single zero, so the 03 is data.
        {"h264-322x180-sar64x193.mp4", "tv, smpte170m", YuvMatrix::Bt601, YuvRange::Studio},
    };
    for (const Case& c : cases) {
        const VideoFrameTags tags = TagsOf(ImageTests::FixtureBytes(c.file));
        EXPECT_EQ(tags.matrix, c.matrix) << c.file << " (ffprobe: " << c.what << ")";
        EXPECT_EQ(tags.range, c.range) << c.file << " (ffprobe: " << c.what << ")";
    }
}

}  // namespace
}  // namespace HalvotraWindows
