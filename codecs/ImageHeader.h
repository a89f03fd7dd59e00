#pragma once
// What an image file declares about its pixels, read from its headers before any decoder sees the
// file, so that a file declaring more than a decoder can safely hold is refused unread. Also the
// JPEG marker walk that the EXIF reader shares. Pure functions; no Windows header.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "codecs/ImagePixels.h"

namespace HalvotraWindows {

// The most pixels a source image may have: 2^28, a 16384 x 16384 square (268 MP). The largest
// camera sensors in phones make about 200 MP (16320 x 12240) and the largest medium-format
// backs about 150 MP (14204 x 10652), so every photo a camera makes fits with room to spare; a
// declared 20000 x 20000 (400 MP) does not. At 4 bytes a pixel the largest source is 1 GiB,
// within the 32-bit signed sizes that decoders compute with.
constexpr uint64_t kMaxSourcePixels = uint64_t(1) << 28;

// The most bytes one frame may take at the depth its decoder holds it in: decoders size their
// frame buffers in 32-bit arithmetic, and a product that wraps leaves them writing past a small
// buffer.
constexpr uint64_t kMaxFrameBytes = 0x7FFFFFFF;

// The most frames an animation may hold. Wine's GIF decoder reads the records of every frame
// when the file is opened, at a cost that grows faster than their number (100,000 frames of one
// pixel take 2.3 s, 1,000,000 over two minutes), and the pixel budget cannot see it: such frames
// hold almost no pixels. Real animations hold far fewer: stickers and reaction loops hundreds,
// long clips a few thousand; 10,000 frames play for over three minutes at 50 frames a second,
// the fastest that browsers show.
constexpr uint64_t kMaxAnimationFrames = 10000;

// The most blocks of GIF extensions (a frame's timing and transparency, the loop count, comments,
// XMP), labels and data blocks together, a file may hold. Wine's GIF decoder keeps each of them on
// opening (100,000 comments of one data block took 3.5 s, 400,000 took 11 s); an animation has a
// timing extension a frame, and its loop count, comments and XMP add a few hundred blocks.
constexpr uint64_t kMaxGifExtensionBlocks = 4 * kMaxAnimationFrames;

// Random access to the bytes of a file.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Fills out with the count bytes at offset; false when the file ends before them.
    virtual bool ReadAt(uint64_t offset, uint8_t* out, size_t count) = 0;
};

// Bytes already in memory.
class MemoryBytes final : public ByteSource {
public:
    MemoryBytes(const uint8_t* data, size_t size) noexcept : m_data(data), m_size(size) {}
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, uint8_t* out, size_t count) override;

private:
    const uint8_t* m_data;
    size_t m_size;
};

enum class ImageFormat {
    Unknown,
    Jpeg,
    Png,
    Gif,
    Bmp,
    Ico,
    Tiff,
    Webp,
    Heif,
    Avif,
    Dds,
    Tga,
    JpegXr
};

// What the headers declare. For files of several images (GIF frames, icon entries, TIFF pages)
// every image counts, whichever of them a decoder opens.
struct DeclaredImage {
    ImageFormat format = ImageFormat::Unknown;
    // False when the format was recognised but the size of some image in it could not be read.
    bool sized = false;
    // The image of the most pixels (a GIF's logical screen and a TIFF's tiles count as images).
    PixelSize largest;
    uint64_t mostPixels = 0;
    // The most bytes any image takes at the depth its decoder holds it in (at least 4 bytes a
    // pixel, as every decoder here may expand to BGRA).
    uint64_t mostFrameBytes = 0;
    // The pixels a decoder holds at once on opening the file: every frame of a GIF, which is read
    // whole; the largest image for the other formats, whose images are decoded one at a time.
    uint64_t heldPixels = 0;
    // The frames of an animation (a GIF's image descriptors); 0 for the other formats. The walk
    // stops one frame past kMaxAnimationFrames.
    uint64_t frames = 0;
    // The data blocks of a GIF's extensions; 0 for the other formats. The walk stops one block
    // past kMaxGifExtensionBlocks.
    uint64_t extensionBlocks = 0;
};

// Reads the headers the way the decoders of these formats do:
// - JPEG (starts FF D8): the first frame header, found by walking the marker segments as a JPEG
//   decoder does (JpegMarkers); the walk does not stop at any fixed distance into the file.
// - PNG: the IHDR chunk, which must come first.
// - GIF (87a or 89a): the logical screen and every frame's image descriptor up to the trailer.
// - BMP: the info header of 12 (OS/2), 16 or 64 (OS/2 2.x), 40, 52, 56, 108 or 124 bytes.
// - ICO: every entry, whether it holds a PNG or a device-independent bitmap (whose declared
//   height includes its mask). Cursors (type 2) are no icons here: WIC's icon decoder refuses
//   them.
// - TIFF (either byte order): every page of the main chain of directories, and its tiles.
// - WebP: the size in each VP8 and VP8L bitstream, the VP8X canvas and every animation frame
//   (ANMF) with the bitstream inside it, to the end of the file whatever the RIFF size says;
//   the first chunk must be VP8, VP8L or VP8X.
// - HEIF and AVIF (told apart by the brands of the file type box): every item property of image
//   extents (ispe), whichever item it belongs to (thumbnails, alpha and depth planes, grid tiles
//   included), and the output size in each grid item's data. Every image item must have its
//   extents. A channel of more than 8 bits (pixi) counts every image at 16 bits a channel.
// - DDS: the top level of the texture, which no mip level, array element, cube face or volume
//   slice exceeds; its depth from the legacy pixel format or the DX10 header, which must be
//   whole when the pixel format names it.
// - TGA, which has no signature: a header whose colour map, image type and depths are those of
//   an uncompressed or run-length image (types 1-3, 9-11), or the version 2 footer.
// - JPEG XR: the width and height of its directory and of each codestream it points to (the
//   image and the alpha plane), counted at 16 bytes a pixel (its formats reach 128 bits).
// Anything else is ImageFormat::Unknown.
DeclaredImage ReadDeclaredImage(ByteSource& bytes);

// True when the headers were read, no image in the file exceeds kMaxSourcePixels or
// kMaxFrameBytes, the pixels held at once do not exceed kMaxSourcePixels either, and an animation
// holds no more than kMaxAnimationFrames frames and kMaxGifExtensionBlocks extension blocks: only
// such files may be handed to a decoder.
bool WithinDecodingBudget(const DeclaredImage& image) noexcept;

// One marker of a JPEG file and the body of its segment.
struct JpegSegment {
    uint8_t marker = 0;
    uint64_t body = 0;    // offset of the segment's first byte after its length field
    uint32_t length = 0;  // bytes in the body; 0 for the codes that carry no length
};

// The markers of a JPEG file in order after its start of image (FF D8), found as a JPEG decoder
// finds them: bytes other than 0xFF between segments are skipped as stray, runs of 0xFF are
// fill, FF 00 is no marker, and the codes TEM (01), RST0-RST7 (D0-D7), SOI (D8) and EOI (D9)
// carry no length. Every other marker has a big-endian length of at least 2 that counts itself.
// After the scan header (DA) the walk goes on through the entropy-coded data in the same way.
class JpegMarkers {
public:
    explicit JpegMarkers(ByteSource& bytes) noexcept : m_bytes(bytes) {}
    // The next marker; nothing once the file ends, when it does not start with FF D8, or at a
    // length under 2.
    std::optional<JpegSegment> Next();

private:
    ByteSource& m_bytes;
    uint64_t m_at = 0;
    bool m_started = false;
    bool m_ended = false;
};

// True for the markers that start a frame header (SOF0-SOF15 but DHT, JPG and DAC).
constexpr bool IsJpegFrameMarker(uint8_t marker) noexcept {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace HalvotraWindows
