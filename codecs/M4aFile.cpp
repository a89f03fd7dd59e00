#include "codecs/M4aFile.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "codecs/AacEncoder.h"

namespace HalvotraWindows {

namespace {

constexpr uint32_t kSamplesPerAccessUnit = 1024;
// Access units per chunk: a chunk is a run of samples with one stco entry.
constexpr uint32_t kChunkAccessUnits = 64;
constexpr uint64_t kFtypSize = 28;
constexpr uint64_t kFreeOffset = kFtypSize;
constexpr uint64_t kMdatOffset = kFreeOffset + 8;
constexpr uint64_t kPayloadOffset = kMdatOffset + 8;

// Big-endian box building.
class Bytes {
public:
    void U8(uint32_t v) { m_data.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v) {
        U8(v >> 8);
        U8(v);
    }
    void U32(uint32_t v) {
        U16(v >> 16);
        U16(v & 0xFFFF);
    }
    void U64(uint64_t v) {
        U32(static_cast<uint32_t>(v >> 32));
        U32(static_cast<uint32_t>(v));
    }
    void Text(std::string_view text) {
        for (char c : text) U8(static_cast<uint8_t>(c));
    }
    void Zeros(size_t count) { m_data.insert(m_data.end(), count, 0); }
    void Append(const Bytes& other) {
        m_data.insert(m_data.end(), other.m_data.begin(), other.m_data.end());
    }
    // Opens a box: its size is filled in by Close.
    size_t Open(std::string_view type) {
        const size_t at = m_data.size();
        U32(0);
        Text(type);
        return at;
    }
    size_t OpenFull(std::string_view type, uint32_t version, uint32_t flags) {
        const size_t at = Open(type);
        U32((version << 24) | flags);
        return at;
    }
    void Close(size_t at) {
        const uint32_t size = static_cast<uint32_t>(m_data.size() - at);
        m_data[at] = static_cast<uint8_t>(size >> 24);
        m_data[at + 1] = static_cast<uint8_t>(size >> 16);
        m_data[at + 2] = static_cast<uint8_t>(size >> 8);
        m_data[at + 3] = static_cast<uint8_t>(size);
    }
    // An MPEG-4 descriptor: tag, one length byte (every descriptor here is under 128 bytes).
    void Descriptor(uint32_t tag, const Bytes& body) {
        U8(tag);
        U8(static_cast<uint32_t>(body.m_data.size()));
        Append(body);
    }
    const std::vector<uint8_t>& Data() const { return m_data; }

private:
    std::vector<uint8_t> m_data;
};

void UnityMatrix(Bytes& b) {
    const uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (uint32_t v : matrix) b.U32(v);
}

}  // namespace

struct M4aFileWriter::State {
    M4aByteSink& sink;
    uint32_t sampleRate;
    uint32_t channels;
    uint32_t bitRate;
    std::vector<uint8_t> config;
    uint32_t delay;
    std::vector<uint32_t> sizes;
    uint64_t payloadBytes = 0;
    bool headerWritten = false;
    bool finished = false;
    bool failed = false;

    bool Put(const std::vector<uint8_t>& bytes) {
        if (!failed && !sink.Write(bytes.data(), bytes.size())) failed = true;
        return !failed;
    }
    bool WriteHeader();
    Bytes Moov(uint64_t playableSamples) const;
};

bool M4aFileWriter::State::WriteHeader() {
    Bytes b;
    const size_t ftyp = b.Open("ftyp");
    b.Text("M4A ");
    b.U32(0);
    b.Text("M4A mp42isom");
    b.Close(ftyp);
    // Room for a 64-bit mdat header should the media pass 4 GiB.
    b.U32(8);
    b.Text("free");
    // Size 0: the box runs to the end of the file, true until Finish writes the real size.
    b.U32(0);
    b.Text("mdat");
    headerWritten = true;
    return Put(b.Data());
}

Bytes M4aFileWriter::State::Moov(uint64_t playableSamples) const {
    const uint64_t units = sizes.size();
    const uint64_t mediaDuration = units * kSamplesPerAccessUnit;
    const bool longTimes = mediaDuration > 0xFFFFFFFFu;
    const uint32_t timeVersion = longTimes ? 1 : 0;
    const auto time = [&](Bytes& b, uint64_t value) {
        if (longTimes) {
            b.U64(value);
        } else {
            b.U32(static_cast<uint32_t>(value));
        }
    };
    const uint64_t chunkCount = (units + kChunkAccessUnits - 1) / kChunkAccessUnits;
    const bool longOffsets = kPayloadOffset + payloadBytes > 0xFFFFFFFFu;

    uint32_t largest = 0;
    for (uint32_t size : sizes) largest = std::max(largest, size);
    // The most bits in any one second (a window of whole access units).
    const size_t window = std::max<size_t>(1, sampleRate / kSamplesPerAccessUnit);
    uint64_t windowBytes = 0;
    uint64_t peakBytes = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        windowBytes += sizes[i];
        if (i >= window) windowBytes -= sizes[i - window];
        peakBytes = std::max(peakBytes, windowBytes);
    }
    const uint32_t peakBitRate = static_cast<uint32_t>(std::min<uint64_t>(
        peakBytes * 8 * sampleRate / (kSamplesPerAccessUnit * window), 0xFFFFFFFFu));
    const uint32_t averageBitRate =
        mediaDuration == 0 ? 0
                           : static_cast<uint32_t>(std::min<uint64_t>(
                                 payloadBytes * 8 * sampleRate / mediaDuration, 0xFFFFFFFFu));

    Bytes b;
    const size_t moov = b.Open("moov");
    {
        const size_t mvhd = b.OpenFull("mvhd", timeVersion, 0);
        time(b, 0);  // creation and modification times: unknown
        time(b, 0);
        b.U32(sampleRate);
        time(b, playableSamples);
        b.U32(0x00010000);  // rate 1.0
        b.U16(0x0100);      // volume 1.0
        b.Zeros(2 + 8);
        UnityMatrix(b);
        b.Zeros(24);
        b.U32(2);  // next track ID
        b.Close(mvhd);
    }
    const size_t trak = b.Open("trak");
    {
        const size_t tkhd = b.OpenFull("tkhd", timeVersion, 0x3);  // enabled, in movie
        time(b, 0);
        time(b, 0);
        b.U32(1);  // track ID
        b.U32(0);
        time(b, playableSamples);
        b.Zeros(8);
        b.U16(0);       // layer
        b.U16(0);       // alternate group
        b.U16(0x0100);  // volume 1.0
        b.U16(0);
        UnityMatrix(b);
        b.U32(0);  // width
        b.U32(0);  // height
        b.Close(tkhd);
    }
    if (units != 0) {
        // The decoder's first delay samples come before the first input sample: skip them.
        const size_t edts = b.Open("edts");
        const size_t elst = b.OpenFull("elst", timeVersion, 0);
        b.U32(1);
        time(b, playableSamples);
        time(b, delay);
        b.U16(1);  // media rate 1.0
        b.U16(0);
        b.Close(elst);
        b.Close(edts);
    }
    const size_t mdia = b.Open("mdia");
    {
        const size_t mdhd = b.OpenFull("mdhd", timeVersion, 0);
        time(b, 0);
        time(b, 0);
        b.U32(sampleRate);
        time(b, mediaDuration);
        b.U16(0x55C4);  // language "und"
        b.U16(0);
        b.Close(mdhd);
    }
    {
        const size_t hdlr = b.OpenFull("hdlr", 0, 0);
        b.U32(0);
        b.Text("soun");
        b.Zeros(12);
        b.Text("SoundHandler");
        b.U8(0);
        b.Close(hdlr);
    }
    const size_t minf = b.Open("minf");
    {
        const size_t smhd = b.OpenFull("smhd", 0, 0);
        b.U16(0);  // balance
        b.U16(0);
        b.Close(smhd);
    }
    {
        const size_t dinf = b.Open("dinf");
        const size_t dref = b.OpenFull("dref", 0, 0);
        b.U32(1);
        const size_t url = b.OpenFull("url ", 0, 0x1);  // media in this file
        b.Close(url);
        b.Close(dref);
        b.Close(dinf);
    }
    const size_t stbl = b.Open("stbl");
    {
        const size_t stsd = b.OpenFull("stsd", 0, 0);
        b.U32(1);
        const size_t mp4a = b.Open("mp4a");
        b.Zeros(6);
        b.U16(1);  // data reference index
        b.Zeros(8);
        b.U16(channels);
        b.U16(16);  // sample size
        b.U16(0);
        b.U16(0);
        b.U32(sampleRate << 16);
        const size_t esds = b.OpenFull("esds", 0, 0);
        Bytes specific;
        for (uint8_t byte : config) specific.U8(byte);
        Bytes decoderConfig;
        decoderConfig.U8(0x40);             // MPEG-4 audio
        decoderConfig.U8((0x05 << 2) | 1);  // audio stream, not upstream, reserved 1
        decoderConfig.U8(largest >> 16);    // bufferSizeDB
        decoderConfig.U16(largest & 0xFFFF);
        decoderConfig.U32(std::max(peakBitRate, averageBitRate));
        decoderConfig.U32(averageBitRate);
        decoderConfig.Descriptor(0x05, specific);
        Bytes slConfig;
        slConfig.U8(0x02);  // predefined for MP4 files
        Bytes es;
        es.U16(0);  // ES_ID
        es.U8(0);   // no dependency, URL or OCR stream
        es.Descriptor(0x04, decoderConfig);
        es.Descriptor(0x06, slConfig);
        b.Descriptor(0x03, es);
        b.Close(esds);
        b.Close(mp4a);
        b.Close(stsd);
    }
    {
        const size_t stts = b.OpenFull("stts", 0, 0);
        if (units == 0) {
            b.U32(0);
        } else {
            b.U32(1);
            b.U32(static_cast<uint32_t>(units));
            b.U32(kSamplesPerAccessUnit);
        }
        b.Close(stts);
    }
    {
        const size_t stsc = b.OpenFull("stsc", 0, 0);
        const uint64_t lastChunk =
            units - (chunkCount == 0 ? 0 : (chunkCount - 1) * kChunkAccessUnits);
        const bool shortLast = chunkCount > 1 && lastChunk != kChunkAccessUnits;
        b.U32(chunkCount == 0 ? 0 : (shortLast ? 2 : 1));
        if (chunkCount == 1) {
            b.U32(1);
            b.U32(static_cast<uint32_t>(units));
            b.U32(1);
        } else if (chunkCount > 1) {
            b.U32(1);
            b.U32(kChunkAccessUnits);
            b.U32(1);
            if (shortLast) {
                b.U32(static_cast<uint32_t>(chunkCount));
                b.U32(static_cast<uint32_t>(lastChunk));
                b.U32(1);
            }
        }
        b.Close(stsc);
    }
    {
        const size_t stsz = b.OpenFull("stsz", 0, 0);
        b.U32(0);  // sizes vary
        b.U32(static_cast<uint32_t>(units));
        for (uint32_t size : sizes) b.U32(size);
        b.Close(stsz);
    }
    {
        const size_t stco = b.OpenFull(longOffsets ? "co64" : "stco", 0, 0);
        b.U32(static_cast<uint32_t>(chunkCount));
        uint64_t offset = kPayloadOffset;
        for (size_t i = 0; i < sizes.size(); ++i) {
            if (i % kChunkAccessUnits == 0) {
                if (longOffsets) {
                    b.U64(offset);
                } else {
                    b.U32(static_cast<uint32_t>(offset));
                }
            }
            offset += sizes[i];
        }
        b.Close(stco);
    }
    b.Close(stbl);
    b.Close(minf);
    b.Close(mdia);
    b.Close(trak);
    b.Close(moov);
    return b;
}

M4aFileWriter::M4aFileWriter(M4aByteSink& sink, uint32_t sampleRate, uint32_t channels,
                             uint32_t bitRate, std::vector<uint8_t> audioSpecificConfig,
                             uint32_t delaySamples)
    : m_state(new State{
          sink, sampleRate, channels, bitRate, std::move(audioSpecificConfig), delaySamples, {}}) {}

M4aFileWriter::~M4aFileWriter() = default;

bool M4aFileWriter::WriteAccessUnit(const uint8_t* data, size_t size) {
    State& s = *m_state;
    if (s.failed || s.finished) return false;
    if (!s.headerWritten && !s.WriteHeader()) return false;
    if (!s.sink.Write(data, size)) {
        s.failed = true;
        return false;
    }
    s.sizes.push_back(static_cast<uint32_t>(size));
    s.payloadBytes += size;
    return true;
}

bool M4aFileWriter::Finish(uint64_t playableSamples) {
    State& s = *m_state;
    if (s.failed || s.finished) return false;
    s.finished = true;
    if (!s.headerWritten && !s.WriteHeader()) return false;
    if (!s.Put(s.Moov(playableSamples).Data())) return false;
    const uint64_t mdatSize = 8 + s.payloadBytes;
    Bytes header;
    uint64_t at = kMdatOffset;
    if (mdatSize <= 0xFFFFFFFFu) {
        header.U32(static_cast<uint32_t>(mdatSize));
    } else {
        // The free box and the mdat header become one 16-byte header with a 64-bit size.
        at = kFreeOffset;
        header.U32(1);
        header.Text("mdat");
        header.U64(mdatSize + 8);
    }
    if (!s.sink.WriteAt(at, header.Data().data(), header.Data().size())) {
        s.failed = true;
        return false;
    }
    return true;
}

uint64_t M4aFileWriter::AccessUnits() const {
    return m_state->sizes.size();
}
bool M4aFileWriter::Failed() const {
    return m_state->failed;
}

struct M4aAacWriter::State {
    State(M4aByteSink& sink, uint32_t sampleRate, uint32_t channels, uint32_t bitRate)
        : encoder(sampleRate, channels, bitRate),
          file(sink, sampleRate, channels, encoder.BitRate(), encoder.AudioSpecificConfig(),
               AacEncoder::kDelaySamples),
          pending(AacEncoder::kFrameLength * channels) {}
    AacEncoder encoder;
    M4aFileWriter file;
    std::vector<float> pending;  // one frame being filled, interleaved
    size_t pendingFrames = 0;
    std::vector<uint8_t> accessUnit;
    uint64_t frames = 0;
    bool finished = false;

    bool EncodePending() {
        encoder.EncodeFrame(pending.data(), accessUnit);
        pendingFrames = 0;
        return file.WriteAccessUnit(accessUnit.data(), accessUnit.size());
    }
};

M4aAacWriter::M4aAacWriter(M4aByteSink& sink, uint32_t sampleRate, uint32_t channels,
                           uint32_t bitRate)
    : m_state(std::make_unique<State>(sink, sampleRate, channels, bitRate)) {}

M4aAacWriter::~M4aAacWriter() = default;

bool M4aAacWriter::WriteSamples(const float* interleaved, size_t frames) {
    State& s = *m_state;
    if (s.finished || s.file.Failed()) return false;
    const size_t channels = s.encoder.Channels();
    while (frames > 0) {
        const size_t take = std::min(frames, AacEncoder::kFrameLength - s.pendingFrames);
        std::copy(interleaved, interleaved + take * channels,
                  s.pending.begin() + s.pendingFrames * channels);
        s.pendingFrames += take;
        s.frames += take;
        interleaved += take * channels;
        frames -= take;
        if (s.pendingFrames == AacEncoder::kFrameLength && !s.EncodePending()) return false;
    }
    return true;
}

bool M4aAacWriter::Finish() {
    State& s = *m_state;
    if (s.finished || s.file.Failed()) return false;
    s.finished = true;
    if (s.frames != 0) {
        // Encode until the decoded length covers the delay and every input sample.
        const uint64_t needed =
            (AacEncoder::kDelaySamples + s.frames + AacEncoder::kFrameLength - 1) /
            AacEncoder::kFrameLength;
        const size_t channels = s.encoder.Channels();
        while (s.file.AccessUnits() < needed) {
            std::fill(s.pending.begin() + s.pendingFrames * channels, s.pending.end(), 0.0f);
            if (!s.EncodePending()) return false;
        }
    }
    return s.file.Finish(s.frames);
}

uint64_t M4aAacWriter::FramesWritten() const {
    return m_state->frames;
}
double M4aAacWriter::DurationSeconds() const {
    return static_cast<double>(m_state->frames) / m_state->encoder.SampleRate();
}
bool M4aAacWriter::Failed() const {
    return m_state->file.Failed();
}

}  // namespace HalvotraWindows
