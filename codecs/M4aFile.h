#pragma once
// An MPEG-4 audio file (.m4a) with one AAC track, written as it is recorded: "ftyp", then "mdat"
// growing with each access unit, then "moov" at the end. No Windows header.
//
// Layout: ftyp ("M4A ", compatible "M4A ", "mp42", "isom"), an 8-byte "free" box kept for a
// 64-bit mdat header, mdat (size 0 = "up to the end of the file" until Finish writes the real
// size, so a file cut short by a crash still holds every whole access unit written before; it
// has no moov, so a player needs its index rebuilt), moov
// (mvhd, trak with tkhd, edts/elst that skips the encoder delay, mdia with mdhd, hdlr "soun",
// minf with smhd, dinf/dref, stbl with stsd mp4a+esds, stts, stsc, stsz and stco or co64).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace HalvotraWindows {

class AacEncoder;

// Where the file's bytes go. Write appends; WriteAt overwrites bytes already written (only the
// mdat header is rewritten, once, at Finish). Both return false on failure.
class M4aByteSink {
public:
    virtual ~M4aByteSink() = default;
    virtual bool Write(const uint8_t* data, size_t size) = 0;
    virtual bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) = 0;
};

// Writes already encoded AAC access units. Not thread-safe: one caller at a time.
class M4aFileWriter {
public:
    // sampleRate and channels describe the track; audioSpecificConfig (under 100 bytes) goes
    // into the esds; delaySamples is the number of leading decoded samples to skip (the
    // encoder delay).
    M4aFileWriter(M4aByteSink& sink, uint32_t sampleRate, uint32_t channels, uint32_t bitRate,
                  std::vector<uint8_t> audioSpecificConfig, uint32_t delaySamples);
    ~M4aFileWriter();
    M4aFileWriter(const M4aFileWriter&) = delete;
    M4aFileWriter& operator=(const M4aFileWriter&) = delete;

    // Appends one access unit of 1024 samples per channel. The first call writes the file header.
    // False once any write has failed or after Finish; nothing more is written then.
    bool WriteAccessUnit(const uint8_t* data, size_t size);
    // Writes the moov box for playableSamples samples per channel (the decoded length after the
    // delay is skipped) and patches the mdat size. A file with no access unit is still a valid
    // file with an empty track. False when a write fails or it was already called.
    bool Finish(uint64_t playableSamples);

    uint64_t AccessUnits() const;
    bool Failed() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Encodes interleaved float PCM into an M4A file as it comes. Not thread-safe.
class M4aAacWriter {
public:
    // Throws std::invalid_argument where AacEncoder::Supports(sampleRate, channels) is false.
    // Nothing is written before the first WriteSamples or Finish.
    M4aAacWriter(M4aByteSink& sink, uint32_t sampleRate, uint32_t channels, uint32_t bitRate);
    ~M4aAacWriter();
    M4aAacWriter(const M4aAacWriter&) = delete;
    M4aAacWriter& operator=(const M4aAacWriter&) = delete;

    // Takes frames * channels interleaved floats in [-1, 1]; each whole 1024-sample frame is
    // encoded and written at once, the rest waits for more. False once a write has failed or
    // after Finish.
    bool WriteSamples(const float* interleaved, size_t frames);
    // Encodes what waits (zero-padded) and the delay's tail, then writes the moov box. The file
    // plays exactly FramesWritten() samples. Finish without samples gives a valid empty file.
    bool Finish();

    // Sample frames taken so far, and their duration in seconds (frames / sample rate).
    uint64_t FramesWritten() const;
    double DurationSeconds() const;
    bool Failed() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace HalvotraWindows
