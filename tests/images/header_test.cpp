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
        {"dds cut inside its header", dds, ImageFormat::Dds, false, {}},
        {"mp4 file type",
         Join({{0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0}}),
         ImageFormat::Unknown,
         false,
         {}},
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
    // webpmux -info: frames.webp is a 64x48 canvas. heif-info: photo-grid.avif is 256x128 (a
    // grid of two 128x128 tiles, 12 bits a channel as avifenc keeps from a 16-bit PNG);
    // photo.heic is a grid of 161x121 whose one tile HEVC codes at even sizes, 162x122. JPEG XR
    // counts 16 bytes a pixel, the others 4 (or 8 above 8 bits a channel).
    struct Case {
        const char* name;
        ImageFormat format;
        PixelSize size;
        uint64_t bytesPerPixel = 4;
    };
    const Case cases[] = {
        {"photo-420.jpg", ImageFormat::Jpeg, {161, 121}},
        {"photo-422.jpg", ImageFormat::Jpeg, {161, 121}},
        {"photo-444.jpg", ImageFormat::Jpeg, {161, 121}},
        {"photo-progressive.jpg", ImageFormat::Jpeg, {161, 121}},
        {"photo-grey.jpg", ImageFormat::Jpeg, {161, 121}},
        {"photo-cmyk.jpg", ImageFormat::Jpeg, {161, 121}},
        {"photo-16bit.png", ImageFormat::Png, {161, 121}, 8},
        {"source.png", ImageFormat::Png, {161, 121}},
        {"column-1x300.jpg", ImageFormat::Jpeg, {1, 300}},
        {"row-300x1.jpg", ImageFormat::Jpeg, {300, 1}},
        {"frames.gif", ImageFormat::Gif, {40, 30}},
        {"photo-lossy.webp", ImageFormat::Webp, {161, 121}},
        {"photo-lossless.webp", ImageFormat::Webp, {161, 121}},
        {"photo-alpha.webp", ImageFormat::Webp, {161, 121}},
        {"frames.webp", ImageFormat::Webp, {64, 48}},
        {"photo.heic", ImageFormat::Heif, {162, 122}},
        {"photo.avif", ImageFormat::Avif, {161, 121}},
        {"photo-grid.avif", ImageFormat::Avif, {256, 128}, 8},
        {"texture-plain.dds", ImageFormat::Dds, {161, 121}},
        {"texture-dxt1.dds", ImageFormat::Dds, {161, 121}},
        {"texture-dx10.dds", ImageFormat::Dds, {161, 121}},
        {"picture-raw.tga", ImageFormat::Tga, {161, 121}},
        {"picture-rle.tga", ImageFormat::Tga, {161, 121}},
        {"photo.jxr", ImageFormat::JpegXr, {161, 121}, 16},
    };
    for (const Case& c : cases) {
        const DeclaredImage image = Declared(ImageTests::FixtureBytes(c.name));
        EXPECT_EQ(image.format, c.format) << c.name;
        EXPECT_TRUE(image.sized) << c.name;
        EXPECT_EQ(image.largest, c.size) << c.name;
        EXPECT_EQ(image.mostFrameBytes, uint64_t(c.size.width) * c.size.height * c.bytesPerPixel)
            << c.name;
        EXPECT_TRUE(WithinDecodingBudget(image)) << c.name;
    }
}

// Every image these files declare counts, wherever it is declared; what cannot be read leaves
// the file unsized, and a TGA whose header is not one is no TGA. Each case patches one field of a
// fixture (offsets from the formats' layouts, found in the fixture by the field's box or chunk).
TEST(ImageHeader, EveryImageOfTheOtherFormatsCountsAndWhatCannotBeReadFailsClosed) {
    const Bytes lossy = ImageTests::FixtureBytes("photo-lossy.webp");
    const Bytes alpha = ImageTests::FixtureBytes("photo-alpha.webp");
    const Bytes frames = ImageTests::FixtureBytes("frames.webp");
    const Bytes heic = ImageTests::FixtureBytes("photo.heic");
    const Bytes grid = ImageTests::FixtureBytes("photo-grid.avif");
    const Bytes dds = ImageTests::FixtureBytes("texture-plain.dds");
    const Bytes dxt1 = ImageTests::FixtureBytes("texture-dxt1.dds");
    const Bytes dx10 = ImageTests::FixtureBytes("texture-dx10.dds");
    const Bytes tga = ImageTests::FixtureBytes("picture-rle.tga");
    const Bytes jxr = ImageTests::FixtureBytes("photo.jxr");
    // A chunk's or box's data starts 8 bytes after its name's first byte, counting the name's
    // 4 bytes and, for WebP, the 4 of the length after it; a full box's fields 4 bytes later.
    const size_t alphaVp8 = FindAll(alpha, "VP8 ").at(0) + 8;
    const size_t secondFrame = FindAll(frames, "ANMF").at(1) + 8;
    const size_t secondBitstream = FindAll(frames, "VP8L").at(1) + 8;
    const std::vector<size_t> heicExtents = FindAll(heic, "ispe");  // tile, grid, thumbnail's
    const size_t heicGrid = FindAll(heic, "idat").at(0) + 4;        // the main grid's data
    const size_t heicIpma = FindAll(heic, "ipma").at(0) + 4;
    const std::vector<size_t> gridExtents = FindAll(grid, "ispe");  // grid, tile
    const size_t gridData = 0x1A3;  // the grid item's one extent, as its iloc entry gives it
    const size_t jxrWidth = FindAll(jxr, std::string("\x80\xBC\x04\x00", 4)).at(0);
    const size_t jxrStream = FindAll(jxr, "WMPHOTO").at(0);
    auto big32 = [](Bytes b, size_t at, uint32_t w, uint32_t h) {
        return Patched(Patched(std::move(b), at, w, 4), at + 4, h, 4);
    };
    auto little = [](Bytes b, size_t at, uint64_t w, uint64_t h, int count) {
        return Patched(Patched(std::move(b), at, w, count, false), at + count, h, count, false);
    };
    auto cut = [](const Bytes& b, size_t size) { return Bytes(b.begin(), b.begin() + size); };
    // No extension or developer area, then the signature.
    Bytes tgaFooter(8, 0);
    for (const char c : std::string("TRUEVISION-XFILE.")) tgaFooter.push_back(c);
    tgaFooter.push_back(0);
    struct Case {
        const char* name;
        Bytes bytes;
        ImageFormat format;
        bool sized;
        PixelSize largest;
        bool admitted;
    };
    const Case cases[] = {
        // WebP: 14 bits a side in a bitstream, 24 in the canvas and each animation frame.
        {"vp8 at its largest",
         little(lossy, 26, 16383, 16383, 2),
         ImageFormat::Webp,
         true,
         {16383, 16383},
         true},
        {"vp8 cut in its frame header", cut(lossy, 27), ImageFormat::Webp, false, {}, false},
        {"first chunk of no image",
         Patched(lossy, 12, 0x56503859, 4),
         ImageFormat::Webp,
         false,
         {},
         false},
        {"canvas of 20000 x 20000",
         little(alpha, 24, 19999, 19999, 3),
         ImageFormat::Webp,
         true,
         {20000, 20000},
         false},
        {"bitstream larger than its canvas",
         little(alpha, alphaVp8 + 6, 16383, 16383, 2),
         ImageFormat::Webp,
         true,
         {16383, 16383},
         true},
        {"vp8 that is no key frame",
         Patched(alpha, alphaVp8, 1, 1),
         ImageFormat::Webp,
         false,
         {},
         false},
        {"second frame of 20000 x 20000",
         little(frames, secondFrame + 6, 19999, 19999, 3),
         ImageFormat::Webp,
         true,
         {20000, 20000},
         false},
        {"second frame's bitstream at 16384 x 16384",
         Patched(frames, secondBitstream + 1, 16383u | 16383u << 14, 4, false),
         ImageFormat::Webp,
         true,
         {16384, 16384},
         true},
        // The RIFF size ends before the second frame, which still counts.
        {"frame past the RIFF size",
         Patched(little(frames, secondFrame + 6, 19999, 19999, 3), 4, secondFrame - 16, 4, false),
         ImageFormat::Webp,
         true,
         {20000, 20000},
         false},
        {"animation cut in a frame's header",
         cut(frames, secondFrame + 10),
         ImageFormat::Webp,
         false,
         {},
         false},
        // HEIF and AVIF: every extents property, and each grid's own output size.
        {"heic tile of 20000 x 20000",
         big32(heic, heicExtents.at(0) + 8, 20000, 20000),
         ImageFormat::Heif,
         true,
         {20000, 20000},
         false},
        {"heic thumbnail of 20000 x 20000",
         big32(heic, heicExtents.at(2) + 8, 20000, 20000),
         ImageFormat::Heif,
         true,
         {20000, 20000},
         false},
        {"heic grid data of 65535 x 65535",
         Patched(Patched(heic, heicGrid + 4, 65535, 2), heicGrid + 6, 65535, 2),
         ImageFormat::Heif,
         true,
         {65535, 65535},
         false},
        // The first item's second property becomes its first (hvcC): no extents of its own.
        {"heic item without extents",
         Patched(heic, heicIpma + 12, 0x01, 1),
         ImageFormat::Heif,
         false,
         {},
         false},
        {"heic cut inside its meta box", cut(heic, 200), ImageFormat::Heif, false, {}, false},
        {"avif grid data of 65535 x 65535",
         Patched(Patched(grid, gridData + 4, 65535, 2), gridData + 6, 65535, 2),
         ImageFormat::Avif,
         true,
         {65535, 65535},
         false},
        {"avif tile of 20000 x 20000",
         big32(grid, gridExtents.at(1) + 8, 20000, 20000),
         ImageFormat::Avif,
         true,
         {20000, 20000},
         false},
        {"avif grid data past the end",
         cut(grid, gridData + 6),
         ImageFormat::Avif,
         false,
         {},
         false},
        // DDS: the top level at the depth of its format.
        {"dds of 20000 x 20000",
         little(dds, 12, 20000, 20000, 4),
         ImageFormat::Dds,
         true,
         {20000, 20000},
         false},
        {"dx10 bc1 of 16384 x 16384",
         little(dx10, 12, 16384, 16384, 4),
         ImageFormat::Dds,
         true,
         {16384, 16384},
         true},
        // R32G32B32A32_FLOAT: 16 bytes a pixel make 4 GiB.
        {"dx10 float of 16384 x 16384",
         Patched(little(dx10, 12, 16384, 16384, 4), 128, 2, 4, false),
         ImageFormat::Dds,
         true,
         {16384, 16384},
         false},
        // A32B32G32R32F named by number: 12000 x 12000 at 16 bytes is 2.3 GB.
        {"legacy float of 12000 x 12000",
         Patched(little(dxt1, 12, 12000, 12000, 4), 84, 116, 4, false),
         ImageFormat::Dds,
         true,
         {12000, 12000},
         false},
        {"dxt1 of 12000 x 12000",
         little(dxt1, 12, 12000, 12000, 4),
         ImageFormat::Dds,
         true,
         {12000, 12000},
         true},
        {"dx10 header cut short", cut(dx10, 140), ImageFormat::Dds, false, {}, false},
        {"dds header of another size",
         Patched(dds, 4, 100, 4, false),
         ImageFormat::Dds,
         false,
         {},
         false},
        // TGA: 16 bits a side.
        {"tga of 65535 x 65535",
         little(tga, 12, 65535, 65535, 2),
         ImageFormat::Tga,
         true,
         {65535, 65535},
         false},
        {"tga of a depth it cannot have",
         Patched(tga, 16, 7, 1),
         ImageFormat::Unknown,
         false,
         {},
         false},
        {"tga with a colour map it cannot have",
         Patched(tga, 1, 2, 1),
         ImageFormat::Unknown,
         false,
         {},
         false},
        {"tga cut inside its header", cut(tga, 17), ImageFormat::Unknown, false, {}, false},
        // The version 2 footer makes it a TGA whatever its header holds.
        {"tga with a footer", Join({tga, tgaFooter}), ImageFormat::Tga, true, {161, 121}, true},
        {"tga with a footer and a depth it cannot have",
         Join({Patched(tga, 16, 7, 1), tgaFooter}),
         ImageFormat::Tga,
         false,
         {},
         false},
        // JPEG XR: the directory's size and the codestream's.
        {"jxr directory of 20000 x 20000",
         Patched(Patched(jxr, jxrWidth + 8, 20000, 4, false), jxrWidth + 20, 20000, 4, false),
         ImageFormat::JpegXr,
         true,
         {20000, 20000},
         false},
        {"jxr codestream of 65536 x 65536",
         Patched(Patched(jxr, jxrStream + 12, 65535, 2), jxrStream + 14, 65535, 2),
         ImageFormat::JpegXr,
         true,
         {65536, 65536},
         false},
        {"jxr codestream without its signature",
         Patched(jxr, jxrStream, 'X', 1),
         ImageFormat::JpegXr,
         false,
         {},
         false},
        {"jxr directory past the end",
         Patched(jxr, 4, 0x10000, 4, false),
         ImageFormat::JpegXr,
         false,
         {},
         false},
    };
    for (const Case& c : cases) {
        const DeclaredImage image = Declared(c.bytes);
        EXPECT_EQ(image.format, c.format) << c.name;
        EXPECT_EQ(image.sized, c.sized) << c.name;
        if (c.sized) {
            EXPECT_EQ(image.largest, c.largest) << c.name;
        }
        EXPECT_EQ(WithinDecodingBudget(image), c.admitted) << c.name;
    }
}

TEST(DecodingBudget, AdmitsEveryCameraPhotoAndRefusesWhatDecodersCannotHold) {
    const Bytes jpeg = PlainJpeg({16, 16});
    const Bytes cmyk = ImageTests::FixtureBytes("photo-cmyk.jpg");
    const Bytes cmyk16384 = WithDeclaredSize(cmyk, 16384, 16384);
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
        // Four channels of 12 bits are held at 2 bytes a sample: 8 bytes a pixel, so 16384 x
        // 16384 is 2 GiB; at 8 bits, or counted at one byte a sample, it is half that.
        {"12-bit cmyk jpeg of 16384 x 16384", WithFrameKind(cmyk16384, 0xC1, 12), false},
        {"12-bit cmyk jpeg of 16384 x 16383",
         WithFrameKind(WithDeclaredSize(cmyk, 16384, 16383), 0xC1, 12), true},
        {"8-bit cmyk jpeg of 16384 x 16384", WithFrameKind(cmyk16384, 0xC1, 8), true},
        {"unreadable jpeg", Bytes(jpeg.begin(), jpeg.begin() + 40), false},
        {"unknown format", {'D', 'D', 'S', ' ', 0, 0, 0, 0}, false},
        {"icon without entries", Icon({}), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithinDecodingBudget(Declared(c.bytes)), c.admitted) << c.name;
    }
    EXPECT_EQ(Declared(WithFrameKind(cmyk16384, 0xC1, 12)).mostFrameBytes, uint64_t(1) << 31);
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
