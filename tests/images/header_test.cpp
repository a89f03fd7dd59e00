// Pure header rules: the JPEG marker walk, the size each format declares, the decoding budget and
// the EXIF orientation. The files are built byte by byte (tests/images/ImageFiles.h) or are the
// committed fixtures, whose sizes are those ImageMagick's identify reports.
#include "codecs/ImageHeader.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "codecs/ExifOrientation.h"
#include "tests/images/ImageFiles.h"
#include "tests/images/ImageTestSupport.h"

namespace HalvotraWindows {
namespace {

using namespace ImageFiles;

DeclaredImage Declared(const Bytes& bytes) {
    MemoryBytes memory(bytes.data(), bytes.size());
    return ReadDeclaredImage(memory);
}

TEST(JpegMarkers, FindsTheMarkersADecoderFinds) {
    // Stray bytes, fill bytes, FF 00 and the codes without a length between the segments.
    const Bytes file = Join({{0xFF, 0xD8},
                             Segment(0xE0, {'J', 'F', 'I', 'F', 0}),
                             {0x00, 0x12},
                             {0xFF, 0xFF, 0xFF, 0xDB, 0, 3, 7},
                             {0xFF, 0x01, 0xFF, 0xD3, 0xFF, 0x00, 0x55},
                             Segment(0xFE, Bytes(300, 0xFF)),
                             {0xFF, 0xC2, 0, 2},
                             {0xFF, 0xD9}});
    MemoryBytes memory(file.data(), file.size());
    JpegMarkers markers(memory);
    std::vector<std::pair<int, int>> found;  // marker, body length
    while (const auto segment = markers.Next())
        found.emplace_back(segment->marker, segment->length);
    const std::vector<std::pair<int, int>> expected = {{0xE0, 5},   {0xDB, 1}, {0x01, 0}, {0xD3, 0},
                                                       {0xFE, 300}, {0xC2, 0}, {0xD9, 0}};
    EXPECT_EQ(found, expected);

    // No start of image, or a length that cannot count itself: nothing more.
    for (const Bytes& bad : {Bytes{0xFF, 0xD9, 0xFF, 0xD8}, Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 1}}) {
        MemoryBytes badMemory(bad.data(), bad.size());
        JpegMarkers badMarkers(badMemory);
        EXPECT_FALSE(badMarkers.Next().has_value());
    }
}

TEST(ImageHeader, ReadsTheSizeEveryImageOfEachFormatDeclares) {
    const Bytes jpeg = PlainJpeg({33, 17});
    const Bytes huge = WithDeclaredSize(jpeg, 60000, 50000);
    const Bytes gif = ImageTests::FixtureBytes("frames.gif");
    Bytes cutGif = GifWithSecondFrame(gif, 300, 200);
    cutGif.resize(cutGif.size() - 20);  // inside the second frame's data
    Bytes tiffLoop = Tiff({{640, 480, false}});
    tiffLoop[8 + 2 + 9 * 12] = 8;  // the next directory is the first again
    Bytes tiffNoWidth = Tiff({{640, 480, false}});
    tiffNoWidth[8 + 2] = 0x2D;  // tag 256 becomes 301, which is no size
    Bytes icoOutside = Icon({Png(16, 16)});
    icoOutside[6 + 12 + 3] = 0x10;  // the entry's data lies past the end
    const Bytes dds = {'D', 'D', 'S', ' ', 124, 0, 0, 0, 7, 0x10, 0, 0};
    struct Case {
        const char* name;
        Bytes bytes;
        ImageFormat format;
        bool sized;
        PixelSize largest;
    };
    const Case cases[] = {
        {"jpeg", jpeg, ImageFormat::Jpeg, true, {33, 17}},
        {"stray byte before the frame",
         InsertBeforeFrame(huge, {0x00}),
         ImageFormat::Jpeg,
         true,
         {60000, 50000}},
        {"TEM before the frame",
         InsertBeforeFrame(huge, {0xFF, 0x01}),
         ImageFormat::Jpeg,
         true,
         {60000, 50000}},
        {"RST0 before the frame",
         InsertBeforeFrame(huge, {0xFF, 0xD0}),
         ImageFormat::Jpeg,
         true,
         {60000, 50000}},
        {"RST7 before the frame",
         InsertBeforeFrame(huge, {0xFF, 0xD7}),
         ImageFormat::Jpeg,
         true,
         {60000, 50000}},
        {"frame past 256 KiB",
         InsertAfterStart(huge, LargeAppSegments(5)),
         ImageFormat::Jpeg,
         true,
         {60000, 50000}},
        {"jpeg cut before its frame",
         Bytes(jpeg.begin(), jpeg.begin() + 100),
         ImageFormat::Jpeg,
         false,
         {}},
        {"scan before the frame",
         InsertBeforeFrame(jpeg, {0xFF, 0xDA, 0, 2}),
         ImageFormat::Jpeg,
         false,
         {}},
        {"second start of image",
         InsertBeforeFrame(jpeg, {0xFF, 0xD8}),
         ImageFormat::Jpeg,
         false,
         {}},
        {"png", Png(0x10002, 3, false), ImageFormat::Png, true, {0x10002, 3}},
        {"png without IHDR first",
         {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 4, 'g', 'A', 'M', 'A', 0, 0, 0, 1},
         ImageFormat::Png,
         false,
         {}},
        {"gif", gif, ImageFormat::Gif, true, {40, 30}},
        {"gif with a huge second frame",
         GifWithSecondFrame(gif, 65535, 65000),
         ImageFormat::Gif,
         true,
         {65535, 65000}},
        {"gif cut inside a frame", cutGif, ImageFormat::Gif, true, {300, 200}},
        {"gif of three frames",
         GifOfFrames({100, 50}, {{10, 10}, {300, 200}, {20, 30}}),
         ImageFormat::Gif,
         true,
         {300, 200}},
        {"os/2 bmp", Bmp(640, 480, 12), ImageFormat::Bmp, true, {640, 480}},
        {"bmp", Bmp(640, 480, 40), ImageFormat::Bmp, true, {640, 480}},
        {"top-down bmp", Bmp(640, -480, 40), ImageFormat::Bmp, true, {640, 480}},
        {"bmp v4", Bmp(7, 5, 108), ImageFormat::Bmp, true, {7, 5}},
        {"bmp v5", Bmp(7, 5, 124), ImageFormat::Bmp, true, {7, 5}},
        {"bmp of an unknown header", Bmp(7, 5, 20), ImageFormat::Bmp, false, {}},
        {"bmp of a negative width", Bmp(0xFFFFFF00u, 5, 40, false), ImageFormat::Bmp, false, {}},
        {"icon of a png", Icon({Png(43691, 32768, false)}), ImageFormat::Ico, true, {43691, 32768}},
        {"icon of a bitmap",
         Icon({IconDib(43691, 32768, 24, 64)}),
         ImageFormat::Ico,
         true,
         {43691, 65536}},
        {"icon whose second entry is huge",
         Icon({Png(16, 16), IconDib(20000, 20000, 32, 64)}),
         ImageFormat::Ico,
         true,
         {20000, 40000}},
        // Wine's icon decoder refuses cursors: no container of this system.
        {"cursor", Icon({IconDib(32, 32, 32, 64)}, 2), ImageFormat::Unknown, false, {}},
        {"icon entry past the end", icoOutside, ImageFormat::Ico, false, {}},
        {"tiff", Tiff({{640, 480}}), ImageFormat::Tiff, true, {640, 480}},
        {"big-endian tiff", Tiff({{64, 48}}, true), ImageFormat::Tiff, true, {64, 48}},
        {"tiff whose second page is huge",
         Tiff({{64, 48}, {20000, 20000, false}}),
         ImageFormat::Tiff,
         true,
         {20000, 20000}},
        {"tiff whose directories loop", tiffLoop, ImageFormat::Tiff, true, {640, 480}},
        {"tiff page without a width", tiffNoWidth, ImageFormat::Tiff, false, {}},
        {"dds", dds, ImageFormat::Unknown, false, {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}, ImageFormat::Unknown, false, {}},
        {"empty", {}, ImageFormat::Unknown, false, {}},
    };
    // A GIF decoder holds every frame at once (and the screen is counted with them); other
    // decoders one image at a time.
    EXPECT_EQ(Declared(GifOfFrames({100, 50}, {{10, 10}, {300, 200}, {20, 30}})).heldPixels,
              5000u + 100 + 60000 + 600);
    EXPECT_EQ(Declared(Tiff({{64, 48}, {20, 10}})).heldPixels, 64u * 48);
    for (const Case& c : cases) {
        const DeclaredImage image = Declared(c.bytes);
        EXPECT_EQ(image.format, c.format) << c.name;
        EXPECT_EQ(image.sized, c.sized) << c.name;
        if (c.sized) {
            EXPECT_EQ(image.largest, c.largest) << c.name;
            EXPECT_EQ(image.mostPixels, uint64_t(c.largest.width) * c.largest.height) << c.name;
        }
    }
}

TEST(ImageHeader, ReadsTheFixturesAsImageMagickDoes) {
    // identify: every photo 161x121; the column 1x300, the row 300x1; the GIF's screen 40x30.
    struct Case {
        const char* name;
        ImageFormat format;
        PixelSize size;
    };
    const Case cases[] = {
        {"photo-420.jpg", ImageFormat::Jpeg, {161, 121}},
        {"photo-422.jpg", ImageFormat::Jpeg, {161, 121}},
        {"photo-444.jpg", ImageFormat::Jpeg, {161, 121}},
        {"photo-progressive.jpg", ImageFormat::Jpeg, {161, 121}},
        {"photo-grey.jpg", ImageFormat::Jpeg, {161, 121}},
        {"photo-cmyk.jpg", ImageFormat::Jpeg, {161, 121}},
        {"photo-16bit.png", ImageFormat::Png, {161, 121}},
        {"source.png", ImageFormat::Png, {161, 121}},
        {"column-1x300.jpg", ImageFormat::Jpeg, {1, 300}},
        {"row-300x1.jpg", ImageFormat::Jpeg, {300, 1}},
        {"frames.gif", ImageFormat::Gif, {40, 30}},
    };
    for (const Case& c : cases) {
        const DeclaredImage image = Declared(ImageTests::FixtureBytes(c.name));
        EXPECT_EQ(image.format, c.format) << c.name;
        EXPECT_TRUE(image.sized) << c.name;
        EXPECT_EQ(image.largest, c.size) << c.name;
        EXPECT_TRUE(WithinDecodingBudget(image)) << c.name;
    }
}

TEST(DecodingBudget, AdmitsEveryCameraPhotoAndRefusesWhatDecodersCannotHold) {
    const Bytes jpeg = PlainJpeg({16, 16});
    struct Case {
        const char* name;
        Bytes bytes;
        bool admitted;
    };
    const Case cases[] = {
        // 200 MP, as the largest phone sensors make (16320 x 12240).
        {"200 MP photo", WithDeclaredSize(jpeg, 16320, 12240), true},
        {"16384 x 16384", WithDeclaredSize(jpeg, 16384, 16384), true},
        {"one row more", WithDeclaredSize(jpeg, 16384, 16385), false},
        {"20000 x 20000 png", Png(20000, 20000, false), false},
        {"8-bit png of 16384 x 16384", Png(16384, 16384, false), true},
        // 8 bytes a pixel: 2 GiB, past what 32-bit sizes hold.
        {"16-bit png of 16384 x 16384", Png(16384, 16384, false, 16), false},
        {"16-bit png of 16384 x 16383", Png(16384, 16383, false, 16), true},
        // 16 bytes a pixel: 16000 x 16000 is 4.1 GB, which wraps 32 bits to 0.19 GB.
        {"128-bit tiff", Tiff({{16000, 16000, false, 16, 8}}), false},
        {"8-bit tiff of the same size", Tiff({{16000, 16000, false}}), true},
        {"icon of 43691 x 32768", Icon({Png(43691, 32768, false)}), false},
        {"gif with a huge second frame",
         GifWithSecondFrame(ImageTests::FixtureBytes("frames.gif"), 65535, 65535), false},
        // 300 MP held at once, although no frame exceeds the budget.
        {"gif of three 10000 x 10000 frames", GifOfFrames({16, 16}, {3, {10000, 10000}}), false},
        {"gif of two 10000 x 10000 frames", GifOfFrames({16, 16}, {2, {10000, 10000}}), true},
        {"unreadable jpeg", Bytes(jpeg.begin(), jpeg.begin() + 40), false},
        {"unknown format", {'D', 'D', 'S', ' ', 0, 0, 0, 0}, false},
        {"icon without entries", Icon({}), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithinDecodingBudget(Declared(c.bytes)), c.admitted) << c.name;
    }
}

TEST(ExifOrientation, ReadsTheTagWhereverAnExifReaderFindsIt) {
    const Bytes soi = {0xFF, 0xD8};
    const Bytes sof = {0xFF, 0xC0, 0, 8, 8, 0, 1, 0, 1, 0};
    const Bytes sos = {0xFF, 0xDA, 0, 2};
    Bytes rational = ExifBlock(6);
    rational[4 + 6 + 8 + 2 + 3] = 5;  // RATIONAL where an integer belongs
    const Bytes whole = Join({soi, ExifBlock(8), sof});
    struct Case {
        const char* name;
        Bytes bytes;
        int expected;
    };
    const Case cases[] = {
        {"short, big-endian", Join({soi, ExifBlock(6), sof, sos}), 6},
        {"short, little-endian", Join({soi, ExifBlock(3, 3, false), sof, sos}), 3},
        {"long, big-endian", Join({soi, ExifBlock(8, 4), sof, sos}), 8},
        {"long, little-endian", Join({soi, ExifBlock(5, 4, false), sof, sos}), 5},
        {"after JFIF", Join({soi, Segment(0xE0, {'J', 'F', 'I', 'F', 0}), ExifBlock(7), sof}), 7},
        {"after an XMP block", Join({soi, XmpSegment(), ExifBlock(6), sof, sos}), 6},
        {"past 256 KiB", Join({soi, LargeAppSegments(5), ExifBlock(6), sof, sos}), 6},
        {"after stray bytes", Join({soi, {0x00, 0x00}, ExifBlock(2), sof, sos}), 2},
        {"after the frame header", Join({soi, sof, ExifBlock(6), sos}), 6},
        {"after a block without a valid value", Join({soi, ExifBlock(0), ExifBlock(4), sof}), 4},
        {"after the scan", Join({soi, sof, sos, ExifBlock(6)}), 1},
        {"value outside 1..8", Join({soi, ExifBlock(9), sof}), 1},
        {"rational", Join({soi, rational, sof}), 1},
        {"cut inside the block", Bytes(whole.begin(), whole.begin() + 20), 1},
        {"png", Join({{0x89, 'P', 'N', 'G'}, ExifBlock(6)}), 1},
        {"nothing after the start", soi, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadJpegExifOrientation(c.bytes.data(), c.bytes.size()), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace HalvotraWindows
