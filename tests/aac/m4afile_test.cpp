// The M4A writer: the box layout of small files, chunking, the empty file, what a file holds
// before Finish, sink failures, and the 64-bit forms past 4 GiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "codecs/AacEncoder.h"
#include "codecs/M4aFile.h"
#include "testkit/AacTestSignals.h"
#include "tests/aac/M4aTestFiles.h"

namespace HalvotraWindows {
namespace {

using namespace AacTest;

constexpr uint64_t kPayload = 44;  // ftyp (28), free (8), mdat header (8)

std::vector<std::string> Types(const std::vector<Box>& boxes) {
    std::vector<std::string> types;
    for (const Box& box : boxes) types.push_back(box.type);
    return types;
}

// The entries of a table box (full box header, count, then entrySize-byte entries).
std::vector<std::vector<uint64_t>> Entries(const std::vector<uint8_t>& bytes, const Box& box,
                                           int fields, int fieldBytes, uint64_t skip = 0) {
    const uint64_t count = ReadBig(bytes, box.body + 4 + skip, 4);
    EXPECT_EQ(box.size, (box.body - box.offset) + 8 + skip + count * fields * fieldBytes)
        << box.type;
    std::vector<std::vector<uint64_t>> out;
    uint64_t at = box.body + 8 + skip;
    for (uint64_t i = 0; i < count; ++i) {
        std::vector<uint64_t> entry;
        for (int f = 0; f < fields; ++f, at += fieldBytes) {
            entry.push_back(ReadBig(bytes, at, fieldBytes));
        }
        out.push_back(entry);
    }
    return out;
}

TEST(M4aFile, TinyRecordingHasConsistentBoxes) {
    MemorySink sink;
    M4aAacWriter writer(sink, 16000, 1, 24000);
    const std::vector<float> tone = MakeSignal("tone:440", 16000, 1, 2500.0 / 16000);
    ASSERT_TRUE(writer.WriteSamples(tone.data(), 2500));
    ASSERT_TRUE(writer.Finish());
    EXPECT_EQ(writer.FramesWritten(), 2500u);
    EXPECT_DOUBLE_EQ(writer.DurationSeconds(), 2500.0 / 16000);
    const std::vector<uint8_t>& b = sink.bytes;

    const std::vector<Box> top = ReadFile(b);
    ASSERT_EQ(Types(top), (std::vector<std::string>{"ftyp", "free", "mdat", "moov"}));
    EXPECT_EQ(top.back().offset + top.back().size, b.size());
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 12), "M4A ");
    const Box& mdat = top[2];
    EXPECT_EQ(mdat.body, kPayload);
    const Box& moov = top[3];

    // Delay 1024 plus 2500 samples need four access units of 1024.
    const Box* stsz = moov.Find("trak/mdia/minf/stbl/stsz");
    ASSERT_NE(stsz, nullptr);
    const auto sizes = Entries(b, *stsz, 1, 4, 4);
    ASSERT_EQ(sizes.size(), 4u);
    EXPECT_EQ(ReadBig(b, stsz->body + 4, 4), 0u);  // no common size
    uint64_t payload = 0;
    for (const auto& s : sizes) payload += s[0];
    EXPECT_EQ(mdat.size, 8 + payload);

    const auto stts = Entries(b, *moov.Find("trak/mdia/minf/stbl/stts"), 2, 4);
    EXPECT_EQ(stts, (std::vector<std::vector<uint64_t>>{{4, 1024}}));
    const auto stsc = Entries(b, *moov.Find("trak/mdia/minf/stbl/stsc"), 3, 4);
    EXPECT_EQ(stsc, (std::vector<std::vector<uint64_t>>{{1, 4, 1}}));
    const auto stco = Entries(b, *moov.Find("trak/mdia/minf/stbl/stco"), 1, 4);
    EXPECT_EQ(stco, (std::vector<std::vector<uint64_t>>{{kPayload}}));
    EXPECT_LE(stco[0][0] + payload, mdat.offset + mdat.size);

    const Box* mdhd = moov.Find("trak/mdia/mdhd");
    EXPECT_EQ(ReadBig(b, mdhd->body + 12, 4), 16000u);     // timescale
    EXPECT_EQ(ReadBig(b, mdhd->body + 16, 4), 4u * 1024);  // media duration
    const Box* mvhd = moov.Find("mvhd");
    EXPECT_EQ(ReadBig(b, mvhd->body + 12, 4), 16000u);
    EXPECT_EQ(ReadBig(b, mvhd->body + 16, 4), 2500u);
    EXPECT_EQ(ReadBig(b, moov.Find("trak/tkhd")->body + 20, 4), 2500u);
    const auto elst = Entries(b, *moov.Find("trak/edts/elst"), 3, 4);
    EXPECT_EQ(elst, (std::vector<std::vector<uint64_t>>{{2500, 1024, 0x00010000}}));
    const Box* hdlr = moov.Find("trak/mdia/hdlr");
    EXPECT_EQ(std::string(b.begin() + hdlr->body + 8, b.begin() + hdlr->body + 12), "soun");
    ASSERT_NE(moov.Find("trak/mdia/minf/smhd"), nullptr);
    ASSERT_NE(moov.Find("trak/mdia/minf/dinf/dref"), nullptr);

    const Box* mp4a = moov.Find("trak/mdia/minf/stbl/stsd/mp4a");
    ASSERT_NE(mp4a, nullptr);
    EXPECT_EQ(ReadBig(b, mp4a->body + 16, 2), 1u);  // channels
    EXPECT_EQ(ReadBig(b, mp4a->body + 24, 4), 16000u << 16);
    const Box* esds = moov.Find("trak/mdia/minf/stbl/stsd/mp4a/esds");
    ASSERT_NE(esds, nullptr);
    // DecoderSpecificInfo: tag 5, length 5, the AudioSpecificConfig of 16 kHz mono AAC-LC.
    const std::vector<uint8_t> asc{0x05, 0x05, 0x14, 0x08, 0x56, 0xE5, 0x00};
    EXPECT_NE(std::search(b.begin() + esds->body, b.begin() + esds->offset + esds->size,
                          asc.begin(), asc.end()),
              b.begin() + esds->offset + esds->size);
}

// Access units go in chunks of 64; each chunk offset is where its first unit's bytes are.
TEST(M4aFile, ChunkTablesPointAtEachChunksFirstAccessUnit) {
    struct Case {
        size_t units;
        std::vector<std::vector<uint64_t>> stsc;
    };
    const Case cases[] = {{1, {{1, 1, 1}}},
                          {64, {{1, 64, 1}}},
                          {65, {{1, 64, 1}, {2, 1, 1}}},
                          {128, {{1, 64, 1}}},
                          {150, {{1, 64, 1}, {3, 22, 1}}}};
    for (const Case& c : cases) {
        MemorySink sink;
        M4aFileWriter writer(sink, 48000, 2, 128000, {0x11, 0x90}, 1024);
        std::vector<uint64_t> starts;
        uint64_t at = kPayload;
        for (size_t i = 0; i < c.units; ++i) {
            const std::vector<uint8_t> unit(1 + i % 7, static_cast<uint8_t>(i));
            ASSERT_TRUE(writer.WriteAccessUnit(unit.data(), unit.size()));
            starts.push_back(at);
            at += unit.size();
        }
        ASSERT_TRUE(writer.Finish(c.units * 1024 - 1024));
        const std::vector<uint8_t>& b = sink.bytes;
        const std::vector<Box> top = ReadFile(b);
        ASSERT_EQ(top.size(), 4u);
        const Box& stbl = *top[3].Find("trak/mdia/minf/stbl");
        EXPECT_EQ(Entries(b, *stbl.Find("stsc"), 3, 4), c.stsc) << c.units;
        const auto stco = Entries(b, *stbl.Find("stco"), 1, 4);
        ASSERT_EQ(stco.size(), (c.units + 63) / 64) << c.units;
        for (size_t chunk = 0; chunk < stco.size(); ++chunk) {
            EXPECT_EQ(stco[chunk][0], starts[chunk * 64]) << c.units << " chunk " << chunk;
            EXPECT_EQ(b[stco[chunk][0]], static_cast<uint8_t>(chunk * 64)) << c.units;
        }
        EXPECT_EQ(top[2].offset + top[2].size, at) << c.units;
    }
}

TEST(M4aFile, RecordingWithoutSamplesIsAValidEmptyTrack) {
    MemorySink sink;
    M4aAacWriter writer(sink, 44100, 2, 128000);
    EXPECT_TRUE(writer.WriteSamples(nullptr, 0));
    EXPECT_TRUE(sink.bytes.empty());  // nothing before the first samples or Finish
    ASSERT_TRUE(writer.Finish());
    EXPECT_EQ(writer.DurationSeconds(), 0.0);
    const std::vector<uint8_t>& b = sink.bytes;
    const std::vector<Box> top = ReadFile(b);
    ASSERT_EQ(Types(top), (std::vector<std::string>{"ftyp", "free", "mdat", "moov"}));
    EXPECT_EQ(top[2].size, 8u);
    const Box& moov = top[3];
    EXPECT_EQ(moov.Find("trak/edts"), nullptr);
    const Box& stbl = *moov.Find("trak/mdia/minf/stbl");
    EXPECT_TRUE(Entries(b, *stbl.Find("stts"), 2, 4).empty());
    EXPECT_TRUE(Entries(b, *stbl.Find("stsc"), 3, 4).empty());
    EXPECT_TRUE(Entries(b, *stbl.Find("stsz"), 1, 4, 4).empty());
    EXPECT_TRUE(Entries(b, *stbl.Find("stco"), 1, 4).empty());
    EXPECT_EQ(ReadBig(b, moov.Find("mvhd")->body + 16, 4), 0u);
}

// Until Finish the mdat box has size 0, "to the end of the file": a file cut there still reads
// as ftyp, free and an mdat holding every whole access unit written.
TEST(M4aFile, BeforeFinishEveryWholeAccessUnitIsInTheFile) {
    MemorySink sink;
    M4aAacWriter writer(sink, 48000, 2, 96000);
    const std::vector<float> mix = MakeSignal("mix:200", 48000, 2, 5000.0 / 48000);
    ASSERT_TRUE(writer.WriteSamples(mix.data(), 5000));
    EXPECT_EQ(sink.writes, 1 + 4);  // the header, then four whole frames; 904 frames wait
    const std::vector<Box> top = ReadFile(sink.bytes);
    ASSERT_EQ(Types(top), (std::vector<std::string>{"ftyp", "free", "mdat"}));
    EXPECT_EQ(ReadBig(sink.bytes, top[2].offset, 4), 0u);
    EXPECT_GT(top[2].size, 8u + 4 * 8);
    EXPECT_EQ(sink.writeAts, 0);
}

TEST(M4aFile, AFailedWriteEndsTheFile) {
    for (int failing = 1; failing <= 3; ++failing) {
        MemorySink sink;
        sink.failWrite = failing;  // 1: the header, 2 and 3: access units
        M4aAacWriter writer(sink, 16000, 1, 32000);
        const std::vector<float> tone = MakeSignal("tone:1000", 16000, 1, 1.0);
        EXPECT_FALSE(writer.WriteSamples(tone.data(), 16000)) << failing;
        EXPECT_TRUE(writer.Failed()) << failing;
        EXPECT_EQ(sink.writes, failing);
        EXPECT_FALSE(writer.WriteSamples(tone.data(), 1024)) << failing;
        EXPECT_FALSE(writer.Finish()) << failing;
        EXPECT_EQ(sink.writes, failing) << "written after a failure";
        EXPECT_EQ(sink.writeAts, 0) << failing;
    }
}

TEST(M4aFile, AFailedSizePatchFailsFinish) {
    MemorySink sink;
    sink.failWriteAt = true;
    M4aAacWriter writer(sink, 16000, 1, 32000);
    const std::vector<float> tone = MakeSignal("tone:1000", 16000, 1, 0.5);
    ASSERT_TRUE(writer.WriteSamples(tone.data(), 8000));
    EXPECT_FALSE(writer.Finish());
    EXPECT_TRUE(writer.Failed());
    EXPECT_EQ(sink.writeAts, 1);
}

TEST(M4aFile, NothingIsWrittenAfterFinish) {
    MemorySink sink;
    M4aAacWriter writer(sink, 16000, 1, 32000);
    const std::vector<float> tone = MakeSignal("tone:1000", 16000, 1, 0.5);
    ASSERT_TRUE(writer.WriteSamples(tone.data(), 8000));
    ASSERT_TRUE(writer.Finish());
    const size_t size = sink.bytes.size();
    EXPECT_FALSE(writer.WriteSamples(tone.data(), 8000));
    EXPECT_FALSE(writer.Finish());
    EXPECT_EQ(sink.bytes.size(), size);
    EXPECT_FALSE(writer.Failed());
}

// Keeps the 44-byte header and the last Write (the moov box) of a file too big to hold.
class HeadAndTailSink : public M4aByteSink {
public:
    bool Write(const uint8_t* data, size_t size) override {
        if (position < kPayload) head.insert(head.end(), data, data + size);
        tail.assign(data, data + size);
        tailOffset = position;
        position += size;
        return true;
    }
    bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) override {
        if (offset + size > head.size()) return false;
        std::copy(data, data + size, head.begin() + static_cast<ptrdiff_t>(offset));
        return true;
    }
    std::vector<uint8_t> head;
    std::vector<uint8_t> tail;
    uint64_t tailOffset = 0;
    uint64_t position = 0;
};

TEST(M4aFile, MediaPastFourGibibytesUsesSixtyFourBitOffsetsAndSize) {
    HeadAndTailSink sink;
    M4aFileWriter writer(sink, 48000, 2, 128000, {0x11, 0x90}, 1024);
    const std::vector<uint8_t> unit(1536, 0x5A);
    const uint64_t units = (uint64_t{1} << 32) / unit.size() + 100;
    for (uint64_t i = 0; i < units; ++i) {
        ASSERT_TRUE(writer.WriteAccessUnit(unit.data(), unit.size()));
    }
    ASSERT_TRUE(writer.Finish(units * 1024 - 1024));
    const uint64_t payload = units * unit.size();
    // The free box and the 32-bit mdat header became one 64-bit mdat header at offset 28.
    EXPECT_EQ(ReadBig(sink.head, 28, 4), 1u);
    EXPECT_EQ(std::string(sink.head.begin() + 32, sink.head.begin() + 36), "mdat");
    EXPECT_EQ(ReadBig(sink.head, 36, 8), 16 + payload);
    EXPECT_EQ(28 + 16 + payload, sink.tailOffset);

    const std::vector<Box> moov = ReadFile(sink.tail);
    ASSERT_EQ(Types(moov), (std::vector<std::string>{"moov"}));
    const Box& stbl = *moov[0].Find("trak/mdia/minf/stbl");
    EXPECT_EQ(stbl.Find("stco"), nullptr);
    ASSERT_NE(stbl.Find("co64"), nullptr);
    const auto offsets = Entries(sink.tail, *stbl.Find("co64"), 1, 8);
    ASSERT_EQ(offsets.size(), (units + 63) / 64);
    for (size_t chunk = 0; chunk < offsets.size(); ++chunk) {
        ASSERT_EQ(offsets[chunk][0], kPayload + chunk * 64 * unit.size()) << chunk;
    }
    EXPECT_GT(offsets.back()[0], uint64_t{0xFFFFFFFF});
}

// Past 2^32 samples (a day at 48 kHz) the times take 64 bits: version 1 of mvhd, tkhd, mdhd
// and elst.
TEST(M4aFile, DayLongMediaUsesVersionOneTimes) {
    HeadAndTailSink sink;
    M4aFileWriter writer(sink, 48000, 1, 32000, {0x11, 0x88}, 1024);
    const uint8_t unit = 0x21;
    const uint64_t units = (uint64_t{1} << 32) / 1024 + 10;
    for (uint64_t i = 0; i < units; ++i) ASSERT_TRUE(writer.WriteAccessUnit(&unit, 1));
    const uint64_t playable = units * 1024 - 1024 - 100;
    ASSERT_TRUE(writer.Finish(playable));
    const std::vector<uint8_t>& b = sink.tail;
    const std::vector<Box> top = ReadFile(b);
    ASSERT_EQ(Types(top), (std::vector<std::string>{"moov"}));
    const Box& moov = top[0];
    const Box* mvhd = moov.Find("mvhd");
    EXPECT_EQ(b[mvhd->body], 1);
    EXPECT_EQ(ReadBig(b, mvhd->body + 20, 4), 48000u);  // after two 64-bit times
    EXPECT_EQ(ReadBig(b, mvhd->body + 24, 8), playable);
    EXPECT_EQ(mvhd->size, 120u);
    const Box* tkhd = moov.Find("trak/tkhd");
    EXPECT_EQ(b[tkhd->body], 1);
    EXPECT_EQ(ReadBig(b, tkhd->body + 28, 8), playable);
    EXPECT_EQ(tkhd->size, 104u);
    const Box* mdhd = moov.Find("trak/mdia/mdhd");
    EXPECT_EQ(b[mdhd->body], 1);
    EXPECT_EQ(ReadBig(b, mdhd->body + 20, 4), 48000u);
    EXPECT_EQ(ReadBig(b, mdhd->body + 24, 8), units * 1024);
    EXPECT_EQ(mdhd->size, 44u);
    const Box* elst = moov.Find("trak/edts/elst");
    EXPECT_EQ(b[elst->body], 1);
    EXPECT_EQ(ReadBig(b, elst->body + 8, 8), playable);
    EXPECT_EQ(ReadBig(b, elst->body + 16, 8), 1024u);
    EXPECT_EQ(elst->size, 36u);
}

}  // namespace
}  // namespace HalvotraWindows
