#pragma once
// What a video file says about its first video track's frames in its own headers: the turn that
// shows them upright and the YUV matrix and range of their samples. Read from MPEG-4 and
// QuickTime files (the track header's matrix; the sample description's colour box, or else the
// H.264 sequence parameters) and from AVI files (Motion JPEG, whose samples are full-range
// BT.601 by definition). For decoders that report none of it. Pure; no Windows header.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "codecs/VideoFrame.h"

namespace HalvotraWindows {

struct VideoFrameTags {
    int rotation = 0;  // how far the stored frames are turned anticlockwise: 0, 90, 180 or 270
    std::optional<YuvMatrix> matrix;
    std::optional<YuvRange> range;
    bool operator==(const VideoFrameTags&) const = default;
};

// Reads up to size bytes at offset into out and returns how many it read (fewer only at the end
// of the file or on a failure).
using ReadAt = std::function<size_t(uint64_t offset, uint8_t* out, size_t size)>;

// The tags of a file of fileSize bytes. Whatever cannot be read or is not there stays at its
// default; the file is never read whole (the headers may sit behind gigabytes of media data), and
// a file of any content ends the walk after a bounded number of reads.
VideoFrameTags ReadVideoFrameTags(const ReadAt& read, uint64_t fileSize);

// How to show a frame: what the decoder reports wins (nullopt and 0 where it reports nothing:
// some decoders report rotation 0 for every file), then what the file says, then the rules for
// video that says nothing (UntaggedMatrix of the picture's size, studio range, no turn).
struct FrameLook {
    YuvMatrix matrix;
    YuvRange range;
    int rotation;  // anticlockwise degrees, as VideoFrameTags
    bool operator==(const FrameLook&) const = default;
};
FrameLook ChooseFrameLook(std::optional<YuvMatrix> reportedMatrix,
                          std::optional<YuvRange> reportedRange, int reportedRotation,
                          const VideoFrameTags& tags, PixelSize picture);

}  // namespace HalvotraWindows
