#include "modules/media/M4aFile.h"

#include "modules/media/AacEncoder.h"

namespace HalvotraWindows {

struct M4aFileWriter::State {
    uint64_t accessUnits = 0;
    bool failed = false;
};

M4aFileWriter::M4aFileWriter(M4aByteSink&, uint32_t, uint32_t, uint32_t, std::array<uint8_t, 2>,
                             uint32_t)
    : state_(std::make_unique<State>()) {}
M4aFileWriter::~M4aFileWriter() = default;
bool M4aFileWriter::WriteAccessUnit(const uint8_t*, size_t) {
    return false;
}
bool M4aFileWriter::Finish(uint64_t) {
    return false;
}
uint64_t M4aFileWriter::AccessUnits() const {
    return state_->accessUnits;
}
bool M4aFileWriter::Failed() const {
    return state_->failed;
}

struct M4aAacWriter::State {
    State(M4aByteSink& sink, uint32_t sampleRate, uint32_t channels, uint32_t bitRate)
        : encoder(sampleRate, channels, bitRate),
          file(sink, sampleRate, channels, encoder.BitRate(), encoder.AudioSpecificConfig(),
               AacEncoder::kDelaySamples) {}
    AacEncoder encoder;
    M4aFileWriter file;
    uint64_t frames = 0;
};

M4aAacWriter::M4aAacWriter(M4aByteSink& sink, uint32_t sampleRate, uint32_t channels,
                           uint32_t bitRate)
    : state_(std::make_unique<State>(sink, sampleRate, channels, bitRate)) {}
M4aAacWriter::~M4aAacWriter() = default;
bool M4aAacWriter::WriteSamples(const float*, size_t) {
    return false;
}
bool M4aAacWriter::Finish() {
    return false;
}
uint64_t M4aAacWriter::FramesWritten() const {
    return state_->frames;
}
double M4aAacWriter::DurationSeconds() const {
    return static_cast<double>(state_->frames) / state_->encoder.SampleRate();
}
bool M4aAacWriter::Failed() const {
    return state_->file.Failed();
}
const AacEncoder& M4aAacWriter::Encoder() const {
    return state_->encoder;
}

}  // namespace HalvotraWindows
