#include "modules/media/AacMdct.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace HalvotraWindows {

namespace {

constexpr size_t kM = AacMdct::kOutputSize;  // coefficients
constexpr size_t kFft = kM / 2;              // complex points of the DCT-IV's FFT

}  // namespace

AacMdct::AacMdct()
    : preTwiddle_(kFft),
      postTwiddle_(kFft),
      fftTwiddle_(kFft / 2),
      bitReverse_(kFft),
      folded_(kM),
      work_(kFft) {
    const double pi = std::numbers::pi;
    for (size_t n = 0; n < kFft; ++n) {
        const double pre = -pi * (4.0 * n + 1.0) / (4.0 * kM);
        preTwiddle_[n] = {static_cast<float>(std::cos(pre)), static_cast<float>(std::sin(pre))};
        const double post = -pi * n / kM;
        postTwiddle_[n] = {static_cast<float>(std::cos(post)), static_cast<float>(std::sin(post))};
    }
    for (size_t n = 0; n < kFft / 2; ++n) {
        const double angle = -2.0 * pi * n / kFft;
        fftTwiddle_[n] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
    }
    unsigned bits = 0;
    while ((size_t{1} << bits) < kFft) ++bits;
    for (size_t n = 0; n < kFft; ++n) {
        unsigned reversed = 0;
        for (unsigned b = 0; b < bits; ++b) {
            if (n & (size_t{1} << b)) reversed |= 1u << (bits - 1 - b);
        }
        bitReverse_[n] = reversed;
    }
}

void AacMdct::Forward(const float* z, float* out) {
    // Fold the four quarters (a, b, c, d) into (-c_r - d, a - b_r): the MDCT becomes a DCT-IV.
    constexpr size_t half = kM / 2;
    for (size_t n = 0; n < half; ++n) {
        folded_[n] = -z[3 * half - 1 - n] - z[3 * half + n];
        folded_[half + n] = z[n] - z[kM - 1 - n];
    }
    // DCT-IV of length M as a complex FFT of length M/2 between two rotations.
    for (size_t n = 0; n < kFft; ++n) {
        work_[bitReverse_[n]] =
            std::complex<float>(folded_[2 * n], folded_[kM - 1 - 2 * n]) * preTwiddle_[n];
    }
    for (size_t size = 2; size <= kFft; size *= 2) {
        const size_t halfSize = size / 2;
        const size_t step = kFft / size;
        for (size_t start = 0; start < kFft; start += size) {
            for (size_t j = 0; j < halfSize; ++j) {
                const std::complex<float> w = fftTwiddle_[j * step];
                std::complex<float>& top = work_[start + j];
                std::complex<float>& bottom = work_[start + j + halfSize];
                const std::complex<float> t(w.real() * bottom.real() - w.imag() * bottom.imag(),
                                            w.real() * bottom.imag() + w.imag() * bottom.real());
                bottom = top - t;
                top += t;
            }
        }
    }
    for (size_t k = 0; k < kFft; ++k) {
        const std::complex<float> y = work_[k] * postTwiddle_[k];
        out[2 * k] = 2.0f * y.real();
        out[kM - 1 - 2 * k] = -2.0f * y.imag();
    }
}

}  // namespace HalvotraWindows
