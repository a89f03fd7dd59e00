#pragma once
// Windows.Media.Editing: a composition of video clips from local files, and still frames taken
// from it. Frames come from the Media Foundation source reader as NV12, are converted to BGRA in
// the file's colours, turned upright and scaled here, and are handed back as a lossless bitmap
// stream.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/winrt/Async.h"
#include "platform/winrt/storage/StorageFile.h"
#include "platform/winrt/storage/StorageStreams.h"

namespace winrt::Windows::Foundation {
// A span of 100-nanosecond ticks.
using TimeSpan = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
}  // namespace winrt::Windows::Foundation

namespace winrt::Windows::Graphics::Imaging {

// An encoded image in memory.
class ImageStream : public Storage::Streams::InMemoryRandomAccessStream {
public:
    explicit ImageStream(std::vector<uint8_t> bytes)
        : InMemoryRandomAccessStream(std::move(bytes)) {}
};

}  // namespace winrt::Windows::Graphics::Imaging

namespace winrt::Windows::Media::Editing {

enum class VideoFramePrecision { NearestFrame = 0, NearestKeyFrame = 1 };

class MediaClip {
public:
    // A clip of the whole file. A file without a video stream, or one that no installed decoder
    // reads, fails with Media Foundation's error.
    static Foundation::IAsyncOperation<MediaClip> CreateFromFileAsync(Storage::StorageFile file);

    Foundation::TimeSpan OriginalDuration() const noexcept { return m_duration; }
    const std::wstring& Path() const noexcept { return m_path; }

    // What the clip keeps of the opening of its file for the frames taken from it (copies of a
    // clip share it).
    struct Opened;

private:
    friend class MediaComposition;
    MediaClip(std::wstring path, Foundation::TimeSpan duration, std::shared_ptr<Opened> opened)
        : m_path(std::move(path)), m_duration(duration), m_opened(std::move(opened)) {}
    std::wstring m_path;
    Foundation::TimeSpan m_duration;
    std::shared_ptr<Opened> m_opened;
};

class MediaClipList {
public:
    void Append(MediaClip clip) { m_clips.push_back(std::move(clip)); }
    uint32_t Size() const noexcept { return static_cast<uint32_t>(m_clips.size()); }
    const std::vector<MediaClip>& Items() const noexcept { return m_clips; }

private:
    std::vector<MediaClip> m_clips;
};

class MediaComposition {
public:
    MediaClipList& Clips() noexcept { return m_clips; }
    const MediaClipList& Clips() const noexcept { return m_clips; }

    // The frame at timeFromStart of the clips played one after the other: with NearestKeyFrame
    // the key frame at or before that time, with NearestFrame the frame showing at that time. It
    // is scaled to scaledWidth x scaledHeight; a size of 0 follows the other by the frame's aspect
    // ratio (both 0: the frame's own size). A BMP image. A negative time, a time at or past the
    // end, or an empty composition fails with E_INVALIDARG; a frame that cannot be decoded with
    // Media Foundation's error. The frame's pixels come from the process's pixel budget
    // (imaging/PixelBudget.h): the operation waits for room, and a frame larger than the whole
    // budget fails at once with WINCODEC_ERR_IMAGESIZEOUTOFRANGE.
    Foundation::IAsyncOperation<Graphics::Imaging::ImageStream> GetThumbnailAsync(
        Foundation::TimeSpan timeFromStart, int32_t scaledWidth, int32_t scaledHeight,
        VideoFramePrecision framePrecision) const;

private:
    MediaClipList m_clips;
};

}  // namespace winrt::Windows::Media::Editing
