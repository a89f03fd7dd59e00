// The fast MDCT against the defining sum, and the round trip through the decoder's inverse.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "codecs/AacMdct.h"

namespace HalvotraWindows {
namespace {

constexpr size_t kN = AacMdct::kInputSize;
constexpr size_t kM = AacMdct::kOutputSize;

double Basis(size_t n, size_t k) {
    return std::cos(2 * std::numbers::pi / kN * (n + kN / 4.0 + 0.5) * (k + 0.5));
}

TEST(AacMdct, MatchesTheDirectSumOnRandomInput) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    AacMdct mdct;
    for (int round = 0; round < 3; ++round) {
        std::vector<float> input(kN);
        for (float& x : input) x = value(random);
        std::vector<float> fast(kM);
        mdct.Forward(input.data(), fast.data());
        double worst = 0;
        double largest = 0;
        for (size_t k = 0; k < kM; ++k) {
            double direct = 0;
            for (size_t n = 0; n < kN; ++n) direct += input[n] * Basis(n, k);
            direct *= 2;
            worst = std::max(worst, std::fabs(direct - fast[k]));
            largest = std::max(largest, std::fabs(direct));
        }
        EXPECT_LT(worst, 1e-5 * largest) << "round " << round;
    }
}

// With the sine window on both sides and the decoder's inverse, 2/N * sum(X[k] * cos(...)),
// overlapping halves add back to the input: the scale the encoder relies on.
TEST(AacMdct, DecoderInverseRestoresTheInputWithTheSineWindow) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> signal(3 * kM);
    for (float& x : signal) x = value(random);
    std::vector<float> window(kN);
    for (size_t n = 0; n < kN; ++n) window[n] = std::sin(std::numbers::pi / kN * (n + 0.5));
    std::vector<double> output(signal.size(), 0.0);
    AacMdct mdct;
    for (size_t start = 0; start + kN <= signal.size(); start += kM) {
        std::vector<float> block(kN);
        for (size_t n = 0; n < kN; ++n) block[n] = signal[start + n] * window[n];
        std::vector<float> spectrum(kM);
        mdct.Forward(block.data(), spectrum.data());
        for (size_t n = 0; n < kN; ++n) {
            double sum = 0;
            for (size_t k = 0; k < kM; ++k) sum += spectrum[k] * Basis(n, k);
            output[start + n] += 2.0 / kN * sum * window[n];
        }
    }
    for (size_t n = kM; n < 2 * kM; ++n) ASSERT_NEAR(output[n], signal[n], 1e-4) << n;
}

}  // namespace
}  // namespace HalvotraWindows
