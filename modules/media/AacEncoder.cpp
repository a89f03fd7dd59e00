#include "modules/media/AacEncoder.h"

#include <stdexcept>

namespace HalvotraWindows {

namespace {

constexpr uint32_t kSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};

int SampleRateIndex(uint32_t sampleRate) {
    for (int i = 0; i < static_cast<int>(std::size(kSampleRates)); ++i) {
        if (kSampleRates[i] == sampleRate) return i;
    }
    return -1;
}

}  // namespace

struct AacEncoder::State {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t bitRate = 0;
};

bool AacEncoder::Supports(uint32_t sampleRate, uint32_t channels) {
    return (channels == 1 || channels == 2) && sampleRate >= 8000 && sampleRate <= 48000 &&
           SampleRateIndex(sampleRate) >= 0;
}

AacEncoder::AacEncoder(uint32_t sampleRate, uint32_t channels, uint32_t bitRate)
    : state_(std::make_unique<State>()) {
    if (!Supports(sampleRate, channels)) throw std::invalid_argument("unsupported AAC input");
    state_->sampleRate = sampleRate;
    state_->channels = channels;
    state_->bitRate = bitRate;
}

AacEncoder::~AacEncoder() = default;

uint32_t AacEncoder::SampleRate() const {
    return state_->sampleRate;
}
uint32_t AacEncoder::Channels() const {
    return state_->channels;
}
uint32_t AacEncoder::BitRate() const {
    return state_->bitRate;
}
uint32_t AacEncoder::MaxAccessUnitBytes() const {
    return 768 * state_->channels;
}

std::array<uint8_t, 2> AacEncoder::AudioSpecificConfig() const {
    const uint32_t index = static_cast<uint32_t>(SampleRateIndex(state_->sampleRate));
    const uint32_t bits = (2u << 11) | (index << 7) | (state_->channels << 3);
    return {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
}

void AacEncoder::EncodeFrame(const float*, std::vector<uint8_t>& accessUnit) {
    accessUnit.clear();
}

}  // namespace HalvotraWindows
