// Pure video frame rules: where the planes of an NV12 buffer lie, YUV to BGRA in each matrix and
// range, the turn of a rotated frame, and what a file's headers say about its frames.
#include "codecs/VideoFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "codecs/VideoFrameTags.h"

namespace HalvotraWindows {
namespace {

// ---- Conversion

// Colours as ffmpeg converts them: the samples below as flat 8x8 blocks side by side in a 96x8
// yuv420p file, converted with
//   ffmpeg -f rawvideo -pix_fmt yuv420p -s 96x8 -i blocks.yuv -pix_fmt rgb24 -f rawvideo
//     -vf scale=in_color_matrix=M:in_range=R:flags=accurate_rnd+full_chroma_int+bitexact -
// for M in bt601, bt709 and R in tv (studio), pc (full); each block's centre pixel. One
// exception: for (255, 255, 255) in studio range ffmpeg's blue wraps round to 0; the figure here
// is worked by hand (blue = 1.164 x (255 - 16) + 2.017 x (255 - 128) = 534, clamped to 255).
struct Yuv {
    uint8_t y, u, v;
};
struct Rgb {
    uint8_t r, g, b;
};
constexpr Yuv kSamples[12] = {{16, 128, 128}, {235, 128, 128}, {81, 90, 240},   {145, 54, 34},
                              {41, 240, 110}, {128, 64, 192},  {200, 150, 100}, {60, 180, 70},
                              {0, 0, 0},      {255, 255, 255}, {0, 128, 128},   {255, 128, 128}};
struct Mode {
    YuvMatrix matrix;
    YuvRange range;
    Rgb expected[12];
};
const Mode kModes[] = {
    {YuvMatrix::Bt601,
     YuvRange::Studio,
     {{0, 0, 0},
      {255, 255, 255},
      {254, 0, 0},
      {0, 255, 1},
      {0, 0, 255},
      {233, 103, 1},
      {170, 228, 255},
      {0, 78, 156},
      {0, 136, 0},
      {255, 125, 255},
      {0, 0, 0},
      {255, 255, 255}}},
    {YuvMatrix::Bt601,
     YuvRange::Full,
     {{16, 16, 16},
      {235, 235, 235},
      {238, 14, 14},
      {13, 238, 14},
      {16, 15, 239},
      {218, 104, 15},
      {161, 212, 239},
      {0, 84, 152},
      {0, 135, 0},
      {255, 121, 255},
      {0, 0, 0},
      {255, 255, 255}}},
    {YuvMatrix::Bt709,
     YuvRange::Studio,
     {{0, 0, 0},
      {255, 255, 255},
      {255, 24, 0},
      {0, 216, 0},
      {0, 15, 255},
      {245, 110, 0},
      {164, 224, 255},
      {0, 71, 161},
      {0, 77, 0},
      {255, 184, 255},
      {0, 0, 0},
      {255, 255, 255}}},
    {YuvMatrix::Bt709,
     YuvRange::Full,
     {{16, 16, 16},
      {235, 235, 235},
      {255, 36, 10},
      {0, 203, 8},
      {13, 28, 249},
      {229, 110, 9},
      {156, 209, 241},
      {0, 77, 156},
      {0, 84, 0},
      {255, 172, 255},
      {0, 0, 0},
      {255, 255, 255}}},
};

TEST(Nv12ToBgra, MatchesFfmpegInEachMatrixAndRange) {
    for (const Mode& mode : kModes) {
        for (size_t i = 0; i < std::size(kSamples); ++i) {
            const Yuv& s = kSamples[i];
            // A 2x2 frame: four luma samples and one U,V pair.
            const uint8_t luma[4] = {s.y, s.y, s.y, s.y};
            const uint8_t chroma[2] = {s.u, s.v};
            const auto out = Nv12ToBgra({luma, chroma, 2, {0, 0, 2, 2}}, mode.matrix, mode.range);
            ASSERT_EQ(out.size(), 16u);
            const Rgb& e = mode.expected[i];
            const std::string where = "matrix " + std::to_string(int(mode.matrix)) + " range " +
                                      std::to_string(int(mode.range)) + " sample " +
                                      std::to_string(i);
            for (int pixel = 0; pixel < 4; ++pixel) {
                EXPECT_NEAR(out[pixel * 4 + 0], e.b, 1) << where;
                EXPECT_NEAR(out[pixel * 4 + 1], e.g, 1) << where;
                EXPECT_NEAR(out[pixel * 4 + 2], e.r, 1) << where;
                EXPECT_EQ(out[pixel * 4 + 3], 255) << where;
            }
        }
    }
}

// In full range a grey (U = V = 128) is its luma unchanged, so each output pixel names the luma
// byte it came from: padding past a row, rows outside the picture and the other chroma row must
// never show.
TEST(Nv12ToBgra, ReadsOnlyThePictureWithinThePitch) {
    // Planes of 6x4 with a pitch of 8: luma value 10*row + column, padding 0xEE; chroma row 0
    // grey, row 1 grey too but its padding poisoned.
    const size_t pitch = 8;
    std::vector<uint8_t> buffer(pitch * 6, 0xEE);
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 6; ++column) buffer[row * pitch + column] = 10 * row + column;
    }
    for (int row = 4; row < 6; ++row) {
        for (int column = 0; column < 6; ++column) buffer[row * pitch + column] = 128;
    }
    // The picture is the 3x2 area at (2, 1).
    const auto out = Nv12ToBgra({buffer.data(), buffer.data() + pitch * 4, pitch, {2, 1, 3, 2}},
                                YuvMatrix::Bt601, YuvRange::Full);
    ASSERT_EQ(out.size(), 3u * 2 * 4);
    const uint8_t expected[2][3] = {{12, 13, 14}, {22, 23, 24}};
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column) {
            for (int channel = 0; channel < 3; ++channel)
                EXPECT_EQ(out[(row * 3 + column) * 4 + channel], expected[row][column])
                    << row << "," << column;
        }
    }
}

TEST(Nv12ToBgra, EachChromaPairServesTwoColumnsAndTwoRows) {
    // 4x4, pitch 4: chroma row 0 holds red then blue, row 1 green then grey (BT.601 studio).
    std::vector<uint8_t> buffer(4 * 6, 0);
    const Yuv red = kSamples[2], green = kSamples[3], blue = kSamples[4], grey = {128, 128, 128};
    const Yuv grid[2][2] = {{red, blue}, {green, grey}};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) buffer[y * 4 + x] = grid[y / 2][x / 2].y;
    }
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            buffer[16 + y * 4 + x * 2] = grid[y][x].u;
            buffer[16 + y * 4 + x * 2 + 1] = grid[y][x].v;
        }
    }
    const auto out = Nv12ToBgra({buffer.data(), buffer.data() + 16, 4, {0, 0, 4, 4}},
                                YuvMatrix::Bt601, YuvRange::Studio);
    const Rgb expected[2][2] = {{kModes[0].expected[2], kModes[0].expected[4]},
                                {kModes[0].expected[3], {130, 130, 130}}};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const Rgb& e = expected[y / 2][x / 2];
            EXPECT_NEAR(out[(y * 4 + x) * 4 + 2], e.r, 1) << x << "," << y;
            EXPECT_NEAR(out[(y * 4 + x) * 4 + 1], e.g, 1) << x << "," << y;
            EXPECT_NEAR(out[(y * 4 + x) * 4 + 0], e.b, 1) << x << "," << y;
        }
    }
}

// ---- Plane layout

TEST(LocateNv12, FindsThePitchAndPlanesAFrameIsLaidOutWith) {
    struct Case {
        const char* what;
        PixelSize frame;
        size_t length;
        size_t pitch;  // stated; 0 for none
        VideoArea area;
        bool found;
        size_t expectedPitch;
        size_t chromaOffset;
        VideoArea expectedArea;
    };
    const Case cases[] = {
        // What Wine's reader gives: rows padded to 4 bytes, nothing stated.
        {"322 wide, rows of 324",
         {322, 180},
         324 * 270,
         0,
         {},
         true,
         324,
         324 * 180,
         {0, 0, 322, 180}},
        {"854 wide, rows of 856",
         {854, 480},
         856 * 720,
         0,
         {},
         true,
         856,
         856 * 480,
         {0, 0, 854, 480}},
        {"packed rows", {322, 180}, 322 * 270, 0, {}, true, 322, 322 * 180, {0, 0, 322, 180}},
        // An odd height: the luma plane is padded to 182 rows, 91 chroma rows follow.
        {"181 rows", {322, 181}, 324 * 273, 0, {}, true, 324, 324 * 182, {0, 0, 322, 181}},
        // An odd width takes a whole chroma pair for its last column.
        {"321 wide", {321, 2}, 322 * 3, 0, {}, true, 322, 322 * 2, {0, 0, 321, 2}},
        {"a length no pitch fits", {322, 180}, 324 * 270 + 1, 0, {}, false, 0, 0, {}},
        {"too short for the width", {322, 180}, 320 * 270, 0, {}, false, 0, 0, {}},
        // A stated pitch (a 2D buffer's, or the media type's default stride).
        {"stated pitch", {322, 180}, 384 * 270, 384, {}, true, 384, 384 * 180, {0, 0, 322, 180}},
        {"last row unpadded",
         {322, 180},
         384 * 269 + 322,
         384,
         {},
         true,
         384,
         384 * 180,
         {0, 0, 322, 180}},
        {"one byte short", {322, 180}, 384 * 269 + 321, 384, {}, false, 0, 0, {}},
        {"pitch below the width", {322, 180}, 384 * 270, 320, {}, false, 0, 0, {}},
        // A decoder's padded planes and the picture within them.
        {"1080 rows in 1088",
         {1920, 1088},
         1920 * 1632,
         0,
         {0, 0, 1920, 1080},
         true,
         1920,
         1920 * 1088,
         {0, 0, 1920, 1080}},
        {"area past the frame",
         {64, 64},
         64 * 96,
         0,
         {70, 0, 10, 10},
         true,
         64,
         64 * 64,
         {0, 0, 64, 64}},
        {"area clipped", {64, 64}, 64 * 96, 0, {8, 4, 100, 100}, true, 64, 64 * 64, {8, 4, 56, 60}},
        {"no rows", {322, 0}, 1000, 0, {}, false, 0, 0, {}},
        {"empty buffer", {2, 2}, 0, 0, {}, false, 0, 0, {}},
    };
    std::vector<uint8_t> memory(1920 * 1632 + 16);
    for (const Case& c : cases) {
        const auto frame = LocateNv12(memory.data(), c.length, c.frame, c.pitch, c.area);
        ASSERT_EQ(frame.has_value(), c.found) << c.what;
        if (!frame) continue;
        EXPECT_EQ(frame->luma, memory.data()) << c.what;
        EXPECT_EQ(frame->pitch, c.expectedPitch) << c.what;
        EXPECT_EQ(frame->chroma - memory.data(), ptrdiff_t(c.chromaOffset)) << c.what;
        EXPECT_EQ(frame->area.x, c.expectedArea.x) << c.what;
        EXPECT_EQ(frame->area.y, c.expectedArea.y) << c.what;
        EXPECT_EQ(frame->area.width, c.expectedArea.width) << c.what;
        EXPECT_EQ(frame->area.height, c.expectedArea.height) << c.what;
    }
}

// ---- Which matrix, range and turn

TEST(UntaggedMatrix, HdSizesAreBt709AndStandardDefinitionBt601) {
    const std::pair<PixelSize, YuvMatrix> cases[] = {
        {{322, 180}, YuvMatrix::Bt601},   {{640, 480}, YuvMatrix::Bt601},
        {{720, 576}, YuvMatrix::Bt601},   {{854, 480}, YuvMatrix::Bt601},
        {{1024, 576}, YuvMatrix::Bt601},  {{1280, 720}, YuvMatrix::Bt709},
        {{1920, 1080}, YuvMatrix::Bt709}, {{720, 1280}, YuvMatrix::Bt709},
        {{1280, 544}, YuvMatrix::Bt709},  {{3840, 2160}, YuvMatrix::Bt709},
    };
    for (const auto& [size, matrix] : cases)
        EXPECT_EQ(UntaggedMatrix(size), matrix) << size.width << "x" << size.height;
}

TEST(ChooseFrameLook, TheDecoderWinsThenTheFileThenTheRules) {
    using M = YuvMatrix;
    using R = YuvRange;
    const VideoFrameTags none;
    const VideoFrameTags phone{90, M::Bt709, R::Full};
    const PixelSize sd{640, 480}, hd{1920, 1080};
    struct Case {
        std::optional<M> matrix;
        std::optional<R> range;
        int rotation;
        VideoFrameTags tags;
        PixelSize size;
        FrameLook expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 0, none, sd, {M::Bt601, R::Studio, 0}},
        {std::nullopt, std::nullopt, 0, none, hd, {M::Bt709, R::Studio, 0}},
        {std::nullopt, std::nullopt, 0, phone, sd, {M::Bt709, R::Full, 90}},
        {M::Bt601, R::Studio, 270, phone, sd, {M::Bt601, R::Studio, 270}},
        {M::Bt601, std::nullopt, 0, phone, hd, {M::Bt601, R::Full, 90}},
        {std::nullopt, R::Studio, 180, none, hd, {M::Bt709, R::Studio, 180}},
        {std::nullopt, std::nullopt, 0, {0, std::nullopt, R::Full}, hd, {M::Bt709, R::Full, 0}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(ChooseFrameLook(c.matrix, c.range, c.rotation, c.tags, c.size), c.expected)
            << "case " << i;
    }
}

// A frame stored turned 90 degrees anticlockwise is shown turned a quarter clockwise: its stored
// left column becomes the top row, read bottom to top.
TEST(OrientationForRotation, TurnsTheFrameUpright) {
    // 3x2 stored: a b c / d e f.
    std::vector<uint8_t> stored;
    for (uint8_t v : {'a', 'b', 'c', 'd', 'e', 'f'}) stored.insert(stored.end(), {v, v, v, 255});
    struct Case {
        int degrees;
        PixelSize size;
        const char* shown;  // rows top to bottom
    };
    const Case cases[] = {{0, {3, 2}, "abcdef"},
                          {90, {2, 3}, "daebfc"},
                          {180, {3, 2}, "fedcba"},
                          {270, {2, 3}, "cfbead"},
                          {45, {3, 2}, "abcdef"}};
    for (const Case& c : cases) {
        const int orientation = OrientationForRotation(c.degrees);
        const auto out = OrientPixels(stored, {3, 2}, orientation);
        EXPECT_EQ(OrientedSize({3, 2}, orientation), c.size) << c.degrees;
        std::string shown;
        for (size_t i = 0; i < out.size(); i += 4) shown.push_back(char(out[i]));
        EXPECT_EQ(shown, c.shown) << c.degrees;
    }
}

// ---- File headers, built here byte by byte

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}
void Put16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void PutLittle32(Bytes& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(v >> shift));
}
void Append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}
void AppendText(Bytes& out, const char* text) {
    out.insert(out.end(), text, text + 4);
}

Bytes Box(const char* type, std::initializer_list<Bytes> parts) {
    Bytes body;
    for (const Bytes& part : parts) Append(body, part);
    Bytes box;
    Put32(box, uint32_t(body.size() + 8));
    AppendText(box, type);
    Append(box, body);
    return box;
}

// A track header of version 0 or 1 with the matrix {a b; c d} in 16.16 fixed point.
Bytes TrackHeader(int version, int32_t a, int32_t b, int32_t c, int32_t d) {
    Bytes body = {uint8_t(version), 0, 0, 7};
    body.resize(body.size() + (version == 1 ? 32 : 20) + 8 + 8, 0);  // times, id, duration ...
    for (int32_t v : {a, b, 0, c, d, 0, 0, 0, 0x40000000}) Put32(body, uint32_t(v));
    Put32(body, 322u << 16);
    Put32(body, 180u << 16);
    return Box("tkhd", {body});
}

Bytes Handler(const char* kind) {
    Bytes body(8, 0);
    AppendText(body, kind);
    body.resize(body.size() + 13, 0);
    return Box("hdlr", {body});
}

// A sample description whose one entry is of type entry with these boxes inside.
Bytes Descriptions(const char* entry, std::initializer_list<Bytes> boxes) {
    Bytes description(78, 0);
    for (const Bytes& box : boxes) Append(description, box);
    Bytes body = {0, 0, 0, 0};
    Put32(body, 1);
    Append(body, Box(entry, {description}));
    return Box("stsd", {body});
}

Bytes ColourBox(const char* kind, uint16_t matrix, bool full) {
    Bytes body;
    AppendText(body, kind);
    Put16(body, 1);
    Put16(body, 1);
    Put16(body, matrix);
    if (std::string(kind) == "nclx") body.push_back(full ? 0x80 : 0);
    return Box("colr", {body});
}

Bytes Track(const char* kind, const Bytes& header, const Bytes& descriptions) {
    return Box("trak",
               {header, Box("mdia", {Handler(kind), Box("minf", {Box("stbl", {descriptions})})})});
}

Bytes Mpeg4(std::initializer_list<Bytes> tracks) {
    Bytes file = Box("ftyp", {{'i', 's', 'o', 'm', 0, 0, 2, 0}});
    Bytes movie;
    for (const Bytes& track : tracks) Append(movie, track);
    Append(file, Box("moov", {movie}));
    return file;
}

// Writes bits most significant first, with Exp-Golomb codes, then escapes the result as a NAL
// unit payload (0x03 after two zero bytes before a byte of 3 or less).
class BitWriter {
public:
    void Bits(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) m_bits.push_back((value >> i) & 1);
    }
    void Unsigned(uint32_t value) {
        const uint64_t code = uint64_t(value) + 1;
        int length = 0;
        while ((code >> length) > 1) ++length;
        Bits(0, length);
        for (int i = length; i >= 0; --i) m_bits.push_back((code >> i) & 1);
    }
    void Signed(int32_t value) { Unsigned(value > 0 ? 2 * value - 1 : -2 * value); }
    Bytes Nal(uint8_t header) {
        Bits(1, 1);  // stop bit
        while (m_bits.size() % 8) m_bits.push_back(0);
        Bytes raw;
        for (size_t i = 0; i < m_bits.size(); i += 8) {
            uint8_t byte = 0;
            for (int j = 0; j < 8; ++j) byte = uint8_t(byte << 1 | m_bits[i + j]);
            raw.push_back(byte);
        }
        Bytes nal = {header};
        int zeros = 0;
        for (uint8_t byte : raw) {
            if (zeros >= 2 && byte <= 3) {
                nal.push_back(3);
                zeros = 0;
            }
            nal.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        return nal;
    }

private:
    std::vector<int> m_bits;
};

// A High profile sequence parameter set that takes the long way to its video signal type:
// scaling lists, picture order type 1 with a cycle, field coding, cropping, an explicit sample
// aspect ratio and overscan information. Its first bytes after the header are 0x64 0x00 0x00,
// which the writer escapes.
Bytes HighProfileSequence(bool full, uint8_t matrix) {
    BitWriter w;
    w.Bits(100, 8);  // High
    w.Bits(0, 8);    // constraints
    w.Bits(0, 8);    // level: zero, so an escape follows
    w.Unsigned(0);   // parameter set id
    w.Unsigned(1);   // 4:2:0
    w.Unsigned(0);   // 8-bit luma
    w.Unsigned(0);   // 8-bit chroma
    w.Bits(0, 1);    // no bypass
    w.Bits(1, 1);    // scaling matrices
    for (int list = 0; list < 8; ++list) {
        const bool present = list == 0 || list == 6;
        w.Bits(present, 1);
        if (!present) continue;
        // Deltas that walk the scale up then end the list early (a next scale of 0).
        const int entries = list < 6 ? 16 : 64;
        int last = 8;
        for (int j = 0; j < entries; ++j) {
            const int delta = j == 5 ? -(last) : 3;
            w.Signed(delta);
            if ((last + delta + 256) % 256 == 0) break;
            last = (last + delta + 256) % 256;
        }
    }
    w.Unsigned(0);  // frame number bits - 4
    w.Unsigned(1);  // picture order type 1
    w.Bits(0, 1);
    w.Signed(-2);
    w.Signed(5);
    w.Unsigned(2);  // a cycle of two
    w.Signed(1);
    w.Signed(-1);
    w.Unsigned(4);   // reference frames
    w.Bits(0, 1);    // no gaps
    w.Unsigned(19);  // 320 wide
    w.Unsigned(7);   // 16 map-unit rows of fields
    w.Bits(0, 1);    // fields
    w.Bits(1, 1);    // adaptive frame/field
    w.Bits(1, 1);    // direct 8x8
    w.Bits(1, 1);    // cropping
    for (int side : {0, 1, 0, 2}) w.Unsigned(side);
    w.Bits(1, 1);    // usability information
    w.Bits(1, 1);    // aspect ratio
    w.Bits(255, 8);  // explicit
    w.Bits(4, 16);
    w.Bits(3, 16);
    w.Bits(1, 1);  // overscan information
    w.Bits(0, 1);
    w.Bits(1, 1);  // signal type
    w.Bits(5, 3);
    w.Bits(full, 1);
    w.Bits(1, 1);  // colour description
    w.Bits(1, 8);
    w.Bits(1, 8);
    w.Bits(matrix, 8);
    w.Bits(0, 1);  // no timing information, and so on
    return w.Nal(0x67);
}

Bytes AvcConfiguration(const Bytes& sequence) {
    Bytes body = {1, sequence[1], sequence[2], sequence[3], 0xFF, 0xE1};
    Put16(body, uint16_t(sequence.size()));
    Append(body, sequence);
    body.push_back(0);  // no picture parameter sets
    return Box("avcC", {body});
}

// A file of these bytes, readable through ReadAt; counts the reads.
struct FileOfBytes {
    Bytes bytes;
    int reads = 0;
    VideoFrameTags Tags() {
        const ReadAt read = [this](uint64_t at, uint8_t* out, size_t size) -> size_t {
            ++reads;
            if (at >= bytes.size()) return 0;
            const size_t count = std::min<size_t>(size, bytes.size() - at);
            std::copy_n(bytes.data() + at, count, out);
            return count;
        };
        return ReadVideoFrameTags(read, bytes.size());
    }
};

TEST(ReadVideoFrameTags, ReadsTheVideoTracksTurnAndColours) {
    const int32_t one = 0x10000;
    const Bytes plain = Descriptions("avc1", {});
    struct Case {
        const char* what;
        Bytes file;
        VideoFrameTags expected;
    };
    const Case cases[] = {
        {"no tags", Mpeg4({Track("vide", TrackHeader(0, one, 0, 0, one), plain)}), {}},
        // x' = a x + c y, y' = b x + d y on a screen whose y runs down.
        {"turned for display a quarter clockwise",
         Mpeg4({Track("vide", TrackHeader(0, 0, one, -one, 0), plain)}),
         {90, std::nullopt, std::nullopt}},
        {"half round, version 1 header",
         Mpeg4({Track("vide", TrackHeader(1, -one, 0, 0, -one), plain)}),
         {180, std::nullopt, std::nullopt}},
        {"a quarter anticlockwise",
         Mpeg4({Track("vide", TrackHeader(0, 0, -one, one, 0), plain)}),
         {270, std::nullopt, std::nullopt}},
        {"mirrored is left alone",
         Mpeg4({Track("vide", TrackHeader(0, -one, 0, 0, one), plain)}),
         {}},
        {"the sound track's matrix is not the picture's",
         Mpeg4({Track("soun", TrackHeader(0, 0, one, -one, 0), Descriptions("mp4a", {})),
                Track("vide", TrackHeader(0, -one, 0, 0, -one), plain)}),
         {180, std::nullopt, std::nullopt}},
        {"colour box, BT.709 full range",
         Mpeg4({Track("vide", TrackHeader(0, one, 0, 0, one),
                      Descriptions("avc1", {ColourBox("nclx", 1, true)}))}),
         {0, YuvMatrix::Bt709, YuvRange::Full}},
        {"colour box, BT.601 (SMPTE 170M) studio range",
         Mpeg4({Track("vide", TrackHeader(0, one, 0, 0, one),
                      Descriptions("hvc1", {ColourBox("nclx", 6, false)}))}),
         {0, YuvMatrix::Bt601, YuvRange::Studio}},
        {"QuickTime colour box: studio range",
         Mpeg4({Track("vide", TrackHeader(0, one, 0, 0, one),
                      Descriptions("avc1", {ColourBox("nclc", 5, false)}))}),
         {0, YuvMatrix::Bt601, YuvRange::Studio}},
        {"a BT.2020 matrix is not one of ours",
         Mpeg4({Track("vide", TrackHeader(0, one, 0, 0, one),
                      Descriptions("avc1", {ColourBox("nclx", 9, true)}))}),
         {0, std::nullopt, YuvRange::Full}},
        {"sequence parameters, full range BT.601",
         Mpeg4({Track("vide", TrackHeader(0, one, 0, 0, one),
                      Descriptions("avc1", {AvcConfiguration(HighProfileSequence(true, 5))}))}),
         {0, YuvMatrix::Bt601, YuvRange::Full}},
        {"sequence parameters, studio range BT.709",
         Mpeg4({Track("vide", TrackHeader(0, one, 0, 0, one),
                      Descriptions("avc1", {AvcConfiguration(HighProfileSequence(false, 1))}))}),
         {0, YuvMatrix::Bt709, YuvRange::Studio}},
        {"the colour box overrides the stream",
         Mpeg4({Track("vide", TrackHeader(0, one, 0, 0, one),
                      Descriptions("avc1", {AvcConfiguration(HighProfileSequence(true, 5)),
                                            ColourBox("nclx", 1, false)}))}),
         {0, YuvMatrix::Bt709, YuvRange::Studio}},
        {"Motion JPEG in QuickTime",
         Mpeg4({Track("vide", TrackHeader(0, one, 0, 0, one), Descriptions("mjpa", {}))}),
         {0, YuvMatrix::Bt601, YuvRange::Full}},
    };
    for (const Case& c : cases) {
        FileOfBytes file{c.file};
        EXPECT_EQ(file.Tags(), c.expected) << c.what;
    }
}

TEST(ReadVideoFrameTags, TruncatedFilesGiveWhatWasRead) {
    const int32_t one = 0x10000;
    const Bytes whole = Mpeg4({Track("vide", TrackHeader(0, 0, one, -one, 0),
                                     Descriptions("avc1", {ColourBox("nclx", 1, true)}))});
    for (size_t size = 0; size < whole.size(); ++size) {
        FileOfBytes file{Bytes(whole.begin(), whole.begin() + size)};
        // Never more than the whole file says, and never a read past the end.
        const VideoFrameTags tags = file.Tags();
        EXPECT_TRUE(tags.rotation == 0 || tags.rotation == 90) << size;
        EXPECT_TRUE(!tags.matrix || *tags.matrix == YuvMatrix::Bt709) << size;
        EXPECT_TRUE(!tags.range || *tags.range == YuvRange::Full) << size;
    }
    FileOfBytes file{whole};
    EXPECT_EQ(file.Tags(), (VideoFrameTags{90, YuvMatrix::Bt709, YuvRange::Full}));
}

// The movie box may follow gigabytes of media data: it is found by skipping, never reading.
TEST(ReadVideoFrameTags, FindsTheMovieBehindLargeMediaData) {
    const int32_t one = 0x10000;
    const Bytes head = Box("ftyp", {{'q', 't', ' ', ' ', 0, 0, 0, 0}});
    const uint64_t mediaSize = (uint64_t(5) << 30) + 16;  // a 64-bit size
    Bytes media;
    Put32(media, 1);
    AppendText(media, "mdat");
    Put32(media, uint32_t(mediaSize >> 32));
    Put32(media, uint32_t(mediaSize));
    Bytes tail = Mpeg4({Track("vide", TrackHeader(0, -one, 0, 0, -one), Descriptions("avc1", {}))});
    tail.erase(tail.begin(), tail.begin() + 16);  // its ftyp
    const uint64_t movieAt = head.size() + mediaSize;
    std::map<uint64_t, Bytes> parts = {{0, head}, {head.size(), media}, {movieAt, tail}};
    size_t largest = 0;
    const ReadAt read = [&](uint64_t at, uint8_t* out, size_t size) -> size_t {
        largest = std::max(largest, size);
        std::fill_n(out, size, 0);
        for (const auto& [start, bytes] : parts) {
            for (size_t i = 0; i < size; ++i) {
                if (at + i >= start && at + i < start + bytes.size())
                    out[i] = bytes[at + i - start];
            }
        }
        return size;
    };
    const VideoFrameTags tags = ReadVideoFrameTags(read, movieAt + tail.size());
    EXPECT_EQ(tags.rotation, 180);
    EXPECT_LT(largest, 4096u);
}

// A file of nothing but empty boxes ends the walk after a bounded number of reads.
TEST(ReadVideoFrameTags, EndlessEmptyBoxesStopTheWalk) {
    int reads = 0;
    const ReadAt read = [&](uint64_t, uint8_t* out, size_t size) -> size_t {
        ++reads;
        const uint8_t box[8] = {0, 0, 0, 8, 'f', 'r', 'e', 'e'};
        for (size_t i = 0; i < size; ++i) out[i] = box[i % 8];
        return size;
    };
    EXPECT_EQ(ReadVideoFrameTags(read, uint64_t(1) << 40), VideoFrameTags{});
    EXPECT_LE(reads, 5000);
}

Bytes Chunk(const char* id, const Bytes& body) {
    Bytes chunk;
    AppendText(chunk, id);
    PutLittle32(chunk, uint32_t(body.size()));
    Append(chunk, body);
    if (body.size() % 2) chunk.push_back(0);
    return chunk;
}

Bytes List(const char* type, std::initializer_list<Bytes> chunks) {
    Bytes body;
    AppendText(body, type);
    for (const Bytes& chunk : chunks) Append(body, chunk);
    return Chunk("LIST", body);
}

// An AVI stream list: a stream header of that kind and handler, and a format of that
// compression (a BITMAPINFOHEADER for video).
Bytes AviStream(const char* kind, const char* handler, const char* compression) {
    Bytes header;
    AppendText(header, kind);
    AppendText(header, handler);
    header.resize(56, 0);
    Bytes format;
    PutLittle32(format, 40);
    PutLittle32(format, 322);
    PutLittle32(format, 180);
    format.insert(format.end(), {1, 0, 24, 0});
    AppendText(format, compression);
    format.resize(40, 0);
    return List("strl", {Chunk("strh", header), Chunk("strf", format)});
}

Bytes Avi(std::initializer_list<Bytes> streams) {
    Bytes header = {'A', 'V', 'I', ' '};
    Bytes list = Chunk("avih", Bytes(56, 0));
    for (const Bytes& stream : streams) Append(list, stream);
    Bytes body;
    Append(body, {'h', 'd', 'r', 'l'});
    Append(body, list);
    Append(header, Chunk("JUNK", Bytes(3, 0)));  // an odd size, padded
    Append(header, Chunk("LIST", body));
    return Chunk("RIFF", header);
}

TEST(ReadVideoFrameTags, MotionJpegInAviIsFullRangeBt601) {
    struct Case {
        const char* what;
        Bytes file;
        VideoFrameTags expected;
    };
    const VideoFrameTags jpeg{0, YuvMatrix::Bt601, YuvRange::Full};
    const Case cases[] = {
        {"MJPG", Avi({AviStream("vids", "MJPG", "MJPG")}), jpeg},
        {"lower case", Avi({AviStream("vids", "mjpg", "mjpg")}), jpeg},
        {"after a sound stream",
         Avi({AviStream("auds", "\x01\0\0\0", "\x01\0\0\0"), AviStream("vids", "MJPG", "MJPG")}),
         jpeg},
        {"H.264 says nothing", Avi({AviStream("vids", "H264", "H264")}), {}},
        {"no streams", Avi({}), {}},
    };
    for (const Case& c : cases) {
        FileOfBytes file{c.file};
        EXPECT_EQ(file.Tags(), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace HalvotraWindows
