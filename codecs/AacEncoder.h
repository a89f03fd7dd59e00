#pragma once
// An AAC-LC encoder: long blocks only (sine window), one raw_data_block per 1024-sample frame
// (one SCE for mono, one CPE for stereo), scalefactors chosen so each frame fits its share of
// the bit rate. No Windows header.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace HalvotraWindows {

class AacEncoder {
public:
    // Samples per channel in one access unit.
    static constexpr size_t kFrameLength = 1024;
    // The decoder's output starts this many samples (per channel) before the first input sample:
    // the first access unit carries only the overlap that precedes it.
    static constexpr uint32_t kDelaySamples = 1024;

    // Whether the encoder takes this input: 1 or 2 channels at one of the MPEG-4 sample rates from
    // 8000 to 48000 (8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000).
    static bool Supports(uint32_t sampleRate, uint32_t channels);

    // Throws std::invalid_argument where Supports is false. The bit rate is clamped to what a
    // frame can carry: at least 8000 per channel, at most 6 bits per sample per channel.
    AacEncoder(uint32_t sampleRate, uint32_t channels, uint32_t bitRate);
    ~AacEncoder();
    AacEncoder(const AacEncoder&) = delete;
    AacEncoder& operator=(const AacEncoder&) = delete;

    uint32_t SampleRate() const;
    uint32_t Channels() const;
    // The bit rate after clamping.
    uint32_t BitRate() const;
    // The largest access unit this encoder makes, in bytes.
    uint32_t MaxAccessUnitBytes() const;

    // The AudioSpecificConfig the decoder needs beside the access units: object type 2,
    // sampling frequency index, channel configuration, 1024-sample frames (2 bytes). At 24 kHz
    // and below it also says outright that no SBR follows (5 bytes): decoders otherwise assume
    // one may, and some then play silence.
    std::vector<uint8_t> AudioSpecificConfig() const;

    // Encodes one frame: kFrameLength * Channels() interleaved floats in [-1, 1] (values outside
    // are clipped) into one access unit, replacing the contents of accessUnit. To end a stream,
    // encode one more frame of silence after the last partial (zero-padded) frame, so the decoder
    // gets the overlap of the last input samples.
    void EncodeFrame(const float* interleaved, std::vector<uint8_t>& accessUnit);

    // Test seam: each frame's global step is found by halving the whole range of steps rather
    // than by a search that starts from the previous frame's step; both find the same step.
    void SearchWholeRangeForTesting(bool whole);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace HalvotraWindows
