#include "codecs/AacMdct.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace HalvotraWindows {

namespace {

constexpr size_t kM = AacMdct::kOutputSize;  // coefficients
constexpr size_t kFft = kM / 2;              // complex points of the DCT-IV's FFT

}  // namespace

AacMdct::AacMdct()
    : m_preTwiddle(kFft),
      m_postTwiddle(kFft),
      m_fftTwiddle(kFft / 2),
      m_bitReverse(kFft),
      m_folded(kM),
      m_work(kFft) {
    const double pi = std::numbers::pi;
    for (size_t n = 0; n < kFft; ++n) {
        const double pre = -pi * (4.0 * n + 1.0) / (4.0 * kM);
        m_preTwiddle[n] = {static_cast<float>(std::cos(pre)), static_cast<float>(std::sin(pre))};
        const double post = -pi * n / kM;
        m_postTwiddle[n] = {static_cast<float>(std::cos(post)), static_cast<float>(std::sin(post))};
    }
    for (size_t n = 0; n < kFft / 2; ++n) {
        const double angle = -2.0 * pi * n / kFft;
        m_fftTwiddle[n] = {static_cast<float>(std::cos(angle)),
                           static_cast<float>(std::sin(angle))};
    }
    unsigned bits = 0;
    while ((size_t{1} << bits) < kFft) ++bits;
    for (size_t n = 0; n < kFft; ++n) {
        unsigned reversed = 0;
        for (unsigned b = 0; b < bits; ++b) {
            if (n & (size_t{1} << b)) reversed |= 1u << (bits - 1 - b);
        }
        m_bitReverse[n] = reversed;
    }
}

void AacMdct::Forward(const float* z, float* out) {
    // Fold the four quarters (a, b, c, d) into (-c_r - d, a - b_r): the MDCT becomes a DCT-IV.
    constexpr size_t half = kM / 2;
    for (size_t n = 0; n < half; ++n) {
        m_folded[n] = -z[3 * half - 1 - n] - z[3 * half + n];
        m_folded[half + n] = z[n] - z[kM - 1 - n];
    }
    // DCT-IV of length M as a complex FFT of length M/2 between two rotations. The products are
    // written out on real and imaginary parts: the library's complex product checks every result
    // for NaN, and building a complex from two floats goes through memory, which together cost
    // most of the transform's time.
    for (size_t n = 0; n < kFft; ++n) {
        const float re = m_folded[2 * n];
        const float im = m_folded[kM - 1 - 2 * n];
        const float wr = m_preTwiddle[n].real();
        const float wi = m_preTwiddle[n].imag();
        m_work[m_bitReverse[n]] = {re * wr - im * wi, re * wi + im * wr};
    }
    for (size_t size = 2; size <= kFft; size *= 2) {
        const size_t halfSize = size / 2;
        const size_t step = kFft / size;
        for (size_t start = 0; start < kFft; start += size) {
            for (size_t j = 0; j < halfSize; ++j) {
                const float wr = m_fftTwiddle[j * step].real();
                const float wi = m_fftTwiddle[j * step].imag();
                std::complex<float>& top = m_work[start + j];
                std::complex<float>& bottom = m_work[start + j + halfSize];
                const float br = bottom.real();
                const float bi = bottom.imag();
                const float tr = wr * br - wi * bi;
                const float ti = wr * bi + wi * br;
                const float ar = top.real();
                const float ai = top.imag();
                bottom = {ar - tr, ai - ti};
                top = {ar + tr, ai + ti};
            }
        }
    }
    for (size_t k = 0; k < kFft; ++k) {
        const float re = m_work[k].real();
        const float im = m_work[k].imag();
        const float wr = m_postTwiddle[k].real();
        const float wi = m_postTwiddle[k].imag();
        out[2 * k] = 2.0f * (re * wr - im * wi);
        out[kM - 1 - 2 * k] = -2.0f * (re * wi + im * wr);
    }
}

}  // namespace HalvotraWindows
