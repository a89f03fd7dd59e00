#pragma once
// The forward MDCT of AAC long blocks: 2048 windowed samples in, 1024 coefficients out,
// X[k] = 2 * sum(z[n] * cos(2 pi / 2048 * (n + 512.5) * (k + 0.5))), computed through a 256-point
// complex FFT. No Windows header.
#include <complex>
#include <cstddef>
#include <vector>

namespace HalvotraWindows {

class AacMdct {
public:
    static constexpr size_t kInputSize = 2048;
    static constexpr size_t kOutputSize = 1024;

    AacMdct();
    // input: kInputSize samples (already windowed); output: kOutputSize coefficients.
    void Forward(const float* input, float* output);

private:
    std::vector<std::complex<float>> m_preTwiddle;   // exp(-i pi (4n + 1) / 4M)
    std::vector<std::complex<float>> m_postTwiddle;  // exp(-i pi k / M)
    std::vector<std::complex<float>> m_fftTwiddle;   // roots of unity of the FFT
    std::vector<unsigned> m_bitReverse;
    std::vector<float> m_folded;
    std::vector<std::complex<float>> m_work;
};

}  // namespace HalvotraWindows
