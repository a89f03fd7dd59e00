// The EXIF orientation as cameras and their tools write it: a full IFD0 (exiftool's layout, the
// fixture tests/images/fixtures/photo-camera-exif.jpg), also when the file ends inside the block.
// The expected value is exiftool's reading of the fixture (-n -Orientation: 6).
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/ExifOrientation.h"
#include "tests/images/ImageTestSupport.h"

namespace HalvotraWindows {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kCameraOrientation = 6;

// Where a big-endian IFD entry of that tag, type SHORT and count 1 starts.
size_t ShortEntryAt(const Bytes& file, uint16_t tag) {
    const Bytes head = {
        static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag), 0, 3, 0, 0, 0, 1};
    const auto at = std::search(file.begin(), file.end(), head.begin(), head.end());
    return at == file.end() ? file.size() : static_cast<size_t>(at - file.begin());
}

TEST(CameraExif, TheOrientationFollowsMakeAndModelInIfd0) {
    const Bytes file = ImageTests::FixtureBytes("photo-camera-exif.jpg");
    // The fixture is what it claims: Make (0x010F, ASCII) and Model come first in IFD0.
    const Bytes make = {0x01, 0x0F, 0, 2};
    const size_t makeAt = static_cast<size_t>(
        std::search(file.begin(), file.end(), make.begin(), make.end()) - file.begin());
    ASSERT_LT(makeAt, ShortEntryAt(file, 0x0112));
    ASSERT_LT(ShortEntryAt(file, 0x0112), file.size());

    EXPECT_EQ(ReadJpegExifOrientation(file.data(), file.size()), kCameraOrientation);
}

TEST(CameraExif, AFileEndingRightAfterTheOrientationEntryKeepsIt) {
    Bytes file = ImageTests::FixtureBytes("photo-camera-exif.jpg");
    const size_t entry = ShortEntryAt(file, 0x0112);
    ASSERT_LT(entry, file.size());
    // The APP1 block's declared length runs past the cut: the rest of IFD0, the EXIF sub-IFD
    // and the whole image are gone.
    const Bytes app1 = {0xFF, 0xE1};
    const size_t app1At = static_cast<size_t>(
        std::search(file.begin(), file.end(), app1.begin(), app1.end()) - file.begin());
    ASSERT_LT(app1At, entry);
    const size_t declaredEnd = app1At + 2 + (size_t(file[app1At + 2]) << 8 | file[app1At + 3]);
    file.resize(entry + 12);
    ASSERT_GT(declaredEnd, file.size());

    EXPECT_EQ(ReadJpegExifOrientation(file.data(), file.size()), kCameraOrientation);
}

}  // namespace
}  // namespace HalvotraWindows
