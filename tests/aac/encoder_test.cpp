// The AAC encoder in process: its configuration, the sizes of its access units and the bit rate
// it keeps over a long input. Decoding by an independent decoder is in decode_check.sh.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "codecs/AacEncoder.h"
#include "testkit/AacTestSignals.h"

namespace HalvotraWindows {
namespace {

using namespace AacTest;

// Encodes whole frames of the signal; returns each access unit's size in bytes.
std::vector<size_t> Encode(AacEncoder& encoder, const std::vector<float>& signal) {
    const size_t step = AacEncoder::kFrameLength * encoder.Channels();
    std::vector<size_t> sizes;
    std::vector<uint8_t> unit;
    for (size_t at = 0; at + step <= signal.size(); at += step) {
        encoder.EncodeFrame(signal.data() + at, unit);
        sizes.push_back(unit.size());
    }
    return sizes;
}

TEST(AacEncoder, SupportedInputAndConfig) {
    struct Case {
        uint32_t rate;
        uint32_t channels;
        bool supported;
        std::vector<uint8_t> config;  // 5 bytes at 24 kHz and below: no SBR, said outright
    };
    const Case cases[] = {
        {44100, 2, true, {0x12, 0x10}},
        {48000, 2, true, {0x11, 0x90}},
        {48000, 1, true, {0x11, 0x88}},
        {16000, 1, true, {0x14, 0x08, 0x56, 0xE5, 0x00}},
        {8000, 2, true, {0x15, 0x90, 0x56, 0xE5, 0x00}},
        {32000, 1, true, {0x12, 0x88}},
        {22050, 2, true, {0x13, 0x90, 0x56, 0xE5, 0x00}},
        {96000, 2, false, {}},
        {44000, 2, false, {}},
        {7350, 1, false, {}},
        {48000, 0, false, {}},
        {48000, 3, false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AacEncoder::Supports(c.rate, c.channels), c.supported)
            << c.rate << "/" << c.channels;
        if (!c.supported) {
            EXPECT_THROW(AacEncoder(c.rate, c.channels, 64000), std::invalid_argument);
            continue;
        }
        const AacEncoder encoder(c.rate, c.channels, 64000);
        EXPECT_EQ(encoder.AudioSpecificConfig(), c.config) << c.rate << "/" << c.channels;
    }
}

TEST(AacEncoder, BitRateIsClampedToWhatAFrameCarries) {
    struct Case {
        uint32_t rate;
        uint32_t channels;
        uint32_t asked;
        uint32_t given;
    };
    const Case cases[] = {{44100, 2, 128000, 128000}, {16000, 1, 24000, 24000},
                          {8000, 1, 1000, 8000},      {8000, 2, 0, 16000},
                          {8000, 1, 100000, 48000},   {48000, 2, 1000000, 576000}};
    for (const Case& c : cases) {
        EXPECT_EQ(AacEncoder(c.rate, c.channels, c.asked).BitRate(), c.given)
            << c.rate << "/" << c.channels << " " << c.asked;
    }
}

TEST(AacEncoder, SilenceMakesTinyAccessUnits) {
    for (uint32_t channels : {1u, 2u}) {
        AacEncoder encoder(48000, channels, 128000);
        for (size_t size : Encode(encoder, MakeSignal("silence", 48000, channels, 1.0))) {
            ASSERT_LE(size, 8u) << channels;
        }
    }
}

// Full-scale noise wants more bits than any budget: every unit must still fit the decoder's
// buffer, whatever the rate asked.
TEST(AacEncoder, AccessUnitsNeverExceedTheDecoderBuffer) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> noise(48000 * 2);
    for (float& x : noise) x = value(random);
    for (uint32_t bitRate : {64000u, 576000u}) {
        AacEncoder encoder(48000, 2, bitRate);
        ASSERT_EQ(encoder.MaxAccessUnitBytes(), 1536u);
        for (size_t size : Encode(encoder, noise)) ASSERT_LE(size, 1536u) << bitRate;
    }
    AacEncoder hostile(16000, 1, 96000);
    for (size_t size : Encode(hostile, MakeSignal("hostile", 16000, 1, 1.0))) {
        ASSERT_LE(size, hostile.MaxAccessUnitBytes());
    }
}

// Quarter seconds of silence, full-scale noise, a tone 40 dB down, a speech-like mix, the hostile
// square wave and silence again: the finest step that fits moves far, up and down, from one
// frame to the next.
std::vector<float> JumpingSignal(uint32_t rate, uint32_t channels) {
    std::vector<float> out;
    const auto append = [&](const std::vector<float>& piece) {
        out.insert(out.end(), piece.begin(), piece.end());
    };
    append(MakeSignal("silence", rate, channels, 0.25));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> noise(rate / 4 * channels);
    for (float& x : noise) x = value(random);
    append(noise);
    std::vector<float> quiet = MakeSignal("tone:440", rate, channels, 0.25);
    for (float& x : quiet) x *= 0.01f;
    append(quiet);
    append(MakeSignal("mix:180", rate, channels, 0.25));
    append(MakeSignal("hostile", rate, channels, 0.25));
    append(MakeSignal("silence", rate, channels, 0.25));
    append(noise);
    return out;
}

// The search for each frame's global step starts at the previous frame's step; it must land on
// the step a plain halving of the whole range finds, frame after frame, so the two encoders make
// the same bytes.
TEST(AacEncoder, StepSearchFromThePreviousFrameFindsWhatAWholeRangeSearchFinds) {
    struct Case {
        uint32_t rate;
        uint32_t channels;
        uint32_t bitRate;
    };
    const Case cases[] = {{44100, 2, 128000}, {16000, 1, 24000}, {48000, 2, 64000}};
    for (const Case& c : cases) {
        AacEncoder warm(c.rate, c.channels, c.bitRate);
        AacEncoder whole(c.rate, c.channels, c.bitRate);
        whole.SearchWholeRangeForTesting(true);
        const std::vector<float> signal = JumpingSignal(c.rate, c.channels);
        const size_t step = AacEncoder::kFrameLength * c.channels;
        std::vector<uint8_t> fromWarm;
        std::vector<uint8_t> fromWhole;
        for (size_t at = 0; at + step <= signal.size(); at += step) {
            warm.EncodeFrame(signal.data() + at, fromWarm);
            whole.EncodeFrame(signal.data() + at, fromWhole);
            ASSERT_EQ(fromWarm, fromWhole) << c.rate << "/" << c.channels << " frame " << at / step;
        }
    }
}

// Over a minute the mean rate sits at the target, and no one second overshoots it by more than
// the reservoir can hold.
TEST(AacEncoder, LongInputKeepsTheTargetBitRate) {
    struct Case {
        uint32_t rate;
        uint32_t channels;
        uint32_t bitRate;
    };
    const Case cases[] = {{48000, 2, 128000}, {44100, 2, 128000}, {16000, 1, 24000}};
    for (const Case& c : cases) {
        AacEncoder encoder(c.rate, c.channels, c.bitRate);
        const std::vector<size_t> sizes =
            Encode(encoder, MakeSignal("mix:180", c.rate, c.channels, 60.0));
        uint64_t bytes = 0;
        for (size_t s : sizes) bytes += s;
        const double seconds = static_cast<double>(sizes.size()) * 1024 / c.rate;
        const double mean = static_cast<double>(bytes) * 8 / seconds;
        EXPECT_NEAR(mean, c.bitRate, 0.05 * c.bitRate) << c.rate << "/" << c.channels;
        const size_t perSecond = c.rate / 1024;
        for (size_t first = 0; first + perSecond <= sizes.size(); first += perSecond) {
            uint64_t window = 0;
            for (size_t i = first; i < first + perSecond; ++i) window += sizes[i];
            const double budget = perSecond * 1024.0 / c.rate * c.bitRate + 6144.0 * c.channels;
            ASSERT_LE(window * 8.0, budget) << c.rate << "/" << c.channels << " at " << first;
        }
    }
}

}  // namespace
}  // namespace HalvotraWindows
