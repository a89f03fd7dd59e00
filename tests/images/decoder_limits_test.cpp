// What a decoder may cost besides the pixels the budget admits: the chunks of a PNG that inflate
// on opening (text, colour profiles), left out of what the decoder reads, and the frame count of
// a GIF. The ordinary PNG is ImageMagick's and exiftool's
// (tests/images/fixtures/make-image-fixtures.sh).
#include <windows.h>

#include <gtest/gtest.h>

#include "codecs/ImageHeader.h"
#include "codecs/PngChunks.h"
#include "testkit/TestRuntime.h"
#include "tests/images/ImageFiles.h"
#include "tests/images/ImageTestSupport.h"
#include "tests/images/ModuleTestSupport.h"

namespace HalvotraWindows {
namespace {

using namespace ImageFiles;
using namespace ImageTests;
using Testing::PromiseResult;
using Testing::TestRuntime;
using namespace std::chrono_literals;

TEST(PngSpansForDecoder, LeavesOutTextAndProfilesOnly) {
    const Bytes z = ZerosZlib(259);
    const Bytes plain = Png(4, 3);
    const uint64_t header = 8 + 25;  // signature and IHDR
    const uint64_t text = 12 + KeywordAndZlib("Comment", z).size();
    const uint64_t profile = 12 + KeywordAndZlib("icc", z).size();
    const uint64_t rest = plain.size() - header;  // IDAT and IEND
    Bytes afterEnd = plain;
    afterEnd.insert(afterEnd.end(), {1, 2, 3});
    Bytes cut = PngWith({4, 3}, {{"zTXt", KeywordAndZlib("Comment", z)}, {"tEXt", Bytes(10, 'a')}});
    cut[header + text + 3] = 0xFF;  // the tEXt chunk's length now runs past the end
    struct Case {
        const char* name;
        Bytes file;
        std::vector<FileSpan> expected;
    };
    const Case cases[] = {
        {"no such chunks", plain, {{0, plain.size()}}},
        {"each of them",
         PngWith({4, 3}, {{"iCCP", KeywordAndZlib("icc", z)},
                          {"tEXt", Bytes(10, 'a')},
                          {"zTXt", KeywordAndZlib("Comment", z)},
                          {"iTXt", Bytes(20, 'x')}}),
         {{0, header}, {header + profile + 12 + 10 + text + 12 + 20, rest}}},
        {"others are kept",
         PngWith({4, 3}, {{"gAMA", {0, 0, 0xB1, 0x8F}},
                          {"zTXt", KeywordAndZlib("Comment", z)},
                          {"bKGD", {0, 1}}}),
         {{0, header + 16}, {header + 16 + text, 14 + rest}}},
        {"bytes after the end", afterEnd, {{0, afterEnd.size()}}},
        {"a length past the end", cut, {{0, header}, {header + text, cut.size() - header - text}}},
        {"no png", Bytes(40, 7), {{0, 40}}},
    };
    for (const Case& c : cases) {
        MemoryBytes memory(c.file.data(), c.file.size());
        EXPECT_EQ(PngSpansForDecoder(memory), c.expected) << c.name;
    }
}

TEST(PngMetadata, APngWithTextAndAProfileCompressesAsItsPixelsDo) {
    // ImageMagick: the same pixels as source.png (compare -metric AE: 0).
    TestRuntime runtime;
    const auto compress = [&](const char* name) {
        const std::wstring path = g_temp->Folder() + L"\\" + Utf8ToWide(name);
        WriteBytes(path, FixtureBytes(name));
        const PromiseResult result =
            runtime.CallPromise("RNWinImageThumb", "compress",
                                Testing::json::array({WideToUtf8(path), 100, 0, 0.9}), 60s);
        EXPECT_TRUE(result.resolved) << name << ": " << result.message;
        return result.resolved ? ReadBytes(UrlToPath(result.value.get<std::string>())) : Bytes{};
    };
    const Bytes withMetadata = compress("photo-text-profile.png");
    ASSERT_FALSE(withMetadata.empty());
    EXPECT_EQ(withMetadata, compress("source.png"));
}

TEST(IconPngMetadata, AnIconWhosePngCarriesMoreThan64KiBOfTextOrProfileIsRefused) {
    // Deflate's copies of 258 bytes take 13 bits each: about 80 KiB here, 66 KiB at the bound.
    const Bytes big = KeywordAndZlib("Comment", ZerosZlib(258ull * 50000 + 1));
    const Bytes small = KeywordAndZlib("icc", ZerosZlib(258ull * 1000 + 1));
    const Bytes bomb = Icon({Png(16, 16), PngWith({16, 16}, {{"zTXt", big}})});
    const Bytes ordinary = Icon({PngWith({16, 16}, {{"iCCP", small}, {"tEXt", Bytes(100, 'a')}})});
    MemoryBytes bombBytes(bomb.data(), bomb.size()),
        ordinaryBytes(ordinary.data(), ordinary.size());
    EXPECT_EQ(IconPngUnusedBytes(bombBytes), 12 + big.size());
    EXPECT_EQ(IconPngUnusedBytes(ordinaryBytes), 12 + small.size() + 12 + 100);
    EXPECT_GT(12 + big.size(), kMaxIconPngUnusedBytes);
    // Two entries of one PNG of 40,000 empty chunks: 80,000 walked together is past the bound,
    // however small each chunk.
    std::vector<std::pair<const char*, Bytes>> empty(40000, {"abCd", Bytes{}});
    const Bytes chunky = PngWith({16, 16}, empty);
    const Bytes once = Icon({chunky});
    const Bytes twice = Icon({chunky, chunky});
    MemoryBytes onceBytes(once.data(), once.size()), twiceBytes(twice.data(), twice.size());
    EXPECT_EQ(IconPngUnusedBytes(onceBytes), 0u);
    EXPECT_EQ(IconPngUnusedBytes(twiceBytes), UINT64_MAX);

    TestRuntime runtime;
    struct Case {
        const wchar_t* name;
        const Bytes& file;
        bool resolved;
    };
    for (const Case& c : {Case{L"bomb.ico", bomb, false}, Case{L"ordinary.ico", ordinary, true}}) {
        const std::wstring path = g_temp->Folder() + L"\\" + c.name;
        WriteBytes(path, c.file);
        const PromiseResult result =
            runtime.CallPromise("RNWinImageThumb", "compress",
                                Testing::json::array({WideToUtf8(path), 0, 0, 0.8}), 60s);
        EXPECT_EQ(result.resolved, c.resolved) << WideToUtf8(c.name) << ": " << result.message;
        if (!c.resolved) {
            EXPECT_EQ(result.message, "0x88982F51");
        }
    }
}

// Counts how far into the file a reader went.
class FarthestRead final : public ByteSource {
public:
    explicit FarthestRead(const Bytes& bytes) : m_bytes(bytes.data(), bytes.size()) {}
    uint64_t Size() const override { return m_bytes.Size(); }
    bool ReadAt(uint64_t offset, uint8_t* out, size_t count) override {
        m_farthest = std::max(m_farthest, offset + count);
        return m_bytes.ReadAt(offset, out, count);
    }
    uint64_t Farthest() const { return m_farthest; }

private:
    MemoryBytes m_bytes;
    uint64_t m_farthest = 0;
};

TEST(AnimationFrames, TenThousandFramesPassAndMoreAreRefusedUnwalked) {
    const auto frames = [&](size_t count) {
        return GifOfFrames({1, 1}, std::vector<PixelSize>(count, {1, 1}));
    };
    const Bytes most = frames(10000);
    const Bytes over = frames(10001);
    MemoryBytes mostBytes(most.data(), most.size()), overBytes(over.data(), over.size());
    EXPECT_TRUE(WithinDecodingBudget(ReadDeclaredImage(mostBytes)));
    EXPECT_FALSE(WithinDecodingBudget(ReadDeclaredImage(overBytes)));

    // A million frames (15 MB): the walk stops soon after the ten-thousandth.
    const Bytes million = frames(1000000);
    FarthestRead reader(million);
    EXPECT_FALSE(WithinDecodingBudget(ReadDeclaredImage(reader)));
    EXPECT_LT(reader.Farthest(), over.size());
}

// A GIF of one frame behind count comment extensions of one data block each.
Bytes GifOfComments(size_t count) {
    const Bytes frame = GifOfFrames({1, 1}, {{1, 1}});
    Bytes out(frame.begin(), frame.begin() + 13 + 6);  // header, screen, two colours
    for (size_t i = 0; i < count; ++i) out.insert(out.end(), {0x21, 0xFE, 1, 'a', 0});
    out.insert(out.end(), frame.begin() + 13 + 6, frame.end());
    return out;
}

TEST(AnimationFrames, ExtensionBlocksAreBoundedToo) {
    // Each comment is its label and one data block: 20,000 comments are 40,000 blocks.
    const Bytes most = GifOfComments(20000);
    const Bytes over = GifOfComments(20001);
    MemoryBytes mostBytes(most.data(), most.size()), overBytes(over.data(), over.size());
    const DeclaredImage declared = ReadDeclaredImage(mostBytes);
    EXPECT_EQ(declared.frames, 1u);
    EXPECT_TRUE(WithinDecodingBudget(declared));
    EXPECT_FALSE(WithinDecodingBudget(ReadDeclaredImage(overBytes)));

    const Bytes many = GifOfComments(1000000);
    FarthestRead reader(many);
    EXPECT_FALSE(WithinDecodingBudget(ReadDeclaredImage(reader)));
    EXPECT_LT(reader.Farthest(), over.size());
}

TEST(AnimationFrames, CompressRefusesAGifOfTooManyFramesWithTheSizeError) {
    TestRuntime runtime;
    const std::wstring path = g_temp->Folder() + L"\\frames.gif";
    WriteBytes(path, GifOfFrames({1, 1}, std::vector<PixelSize>(10001, {1, 1})));
    const PromiseResult result = runtime.CallPromise(
        "RNWinImageThumb", "compress", Testing::json::array({WideToUtf8(path), 0, 0, 0.8}), 60s);
    EXPECT_FALSE(result.resolved);
    EXPECT_EQ(result.message, "0x88982F51");
}

}  // namespace
}  // namespace HalvotraWindows
