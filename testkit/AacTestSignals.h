#pragma once
// Test and benchmark signals for the AAC encoder, and the measures used on decoded output.
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace HalvotraWindows::AacTest {

// The frequency of "tone:F" on a channel.
inline double ToneFrequency(double frequency, uint32_t channel) {
    return frequency * (1.0 + 0.25 * channel);
}

// Interleaved float PCM of the named signal:
//   "tone:F"   a sine at amplitude 0.5: F Hz on the first channel, 1.25 F on the second, so a
//              swap or mix of channels shows
//   "mix:F"    speech-like: F Hz and two partials, a slow tremolo and a little noise
//   "silence"  zeros
//   "hostile"  a square wave at +-2 with NaN and infinities scattered in
inline std::vector<float> MakeSignal(const std::string& kind, uint32_t rate, uint32_t channels,
                                     double seconds) {
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<float> out(frames * channels, 0.0f);
    const double pi = std::numbers::pi;
    double frequency = 0;
    if (kind.rfind("tone:", 0) == 0 || kind.rfind("mix:", 0) == 0) {
        frequency = std::stod(kind.substr(kind.find(':') + 1));
    }
    uint32_t seed = 12345;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (uint32_t c = 0; c < channels; ++c) {
            double v = 0;
            if (kind.rfind("tone:", 0) == 0) {
                v = 0.5 * std::sin(2 * pi * ToneFrequency(frequency, c) * t);
            } else if (kind.rfind("mix:", 0) == 0) {
                seed = seed * 1664525u + 1013904223u;
                const double noise = static_cast<double>(seed >> 8) / (1 << 23) - 1.0;
                const double tremolo = 0.6 + 0.4 * std::sin(2 * pi * 3.0 * t);
                v = tremolo * (0.3 * std::sin(2 * pi * frequency * t) +
                               0.12 * std::sin(2 * pi * frequency * 2.01 * t + c) +
                               0.06 * std::sin(2 * pi * frequency * 5.3 * t)) +
                    0.03 * noise;
            } else if (kind == "hostile") {
                v = std::sin(2 * pi * 220 * t) >= 0 ? 2.0 : -2.0;
                if (i % 997 == 0) v = std::numeric_limits<double>::quiet_NaN();
                if (i % 1009 == 0) v = std::numeric_limits<double>::infinity();
                if (i % 1013 == 0) v = -std::numeric_limits<double>::infinity();
            }
            out[i * channels + c] = static_cast<float>(v);
        }
    }
    return out;
}

// The strongest frequency of one channel, from a Hann-windowed FFT with the peak interpolated.
inline double DominantFrequency(const std::vector<float>& interleaved, uint32_t channels,
                                uint32_t channel, uint32_t rate) {
    const size_t frames = interleaved.size() / channels;
    size_t size = 1;
    while (size * 2 <= frames && size < (size_t{1} << 17)) size *= 2;
    if (size < 16) return 0;
    const size_t start = (frames - size) / 2;
    std::vector<std::complex<double>> x(size);
    for (size_t n = 0; n < size; ++n) {
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / size);
        x[n] = hann * interleaved[(start + n) * channels + channel];
    }
    for (size_t i = 1, j = 0; i < size; ++i) {
        size_t bit = size >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= size; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi / len);
        for (size_t i = 0; i < size; i += len) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < len / 2; ++k, w *= step) {
                const std::complex<double> u = x[i + k];
                const std::complex<double> v = x[i + k + len / 2] * w;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
        }
    }
    size_t peak = 1;
    for (size_t k = 1; k < size / 2; ++k) {
        if (std::abs(x[k]) > std::abs(x[peak])) peak = k;
    }
    const double a = std::abs(x[peak - 1]);
    const double b = std::abs(x[peak]);
    const double c = std::abs(x[peak + 1]);
    const double shift = (a - 2 * b + c) == 0 ? 0 : 0.5 * (a - c) / (a - 2 * b + c);
    return (static_cast<double>(peak) + shift) * rate / size;
}

// RMS of one channel over the frames from first to last (exclusive).
inline double Rms(const std::vector<float>& interleaved, uint32_t channels, uint32_t channel,
                  size_t first, size_t last) {
    double sum = 0;
    for (size_t i = first; i < last; ++i) {
        const double v = interleaved[i * channels + channel];
        sum += v * v;
    }
    return last > first ? std::sqrt(sum / static_cast<double>(last - first)) : 0;
}

}  // namespace HalvotraWindows::AacTest
