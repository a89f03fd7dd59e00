#include "codecs/AacEncoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <stdexcept>

#include "codecs/AacMdct.h"
#include "codecs/AacTables.h"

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

// Noise may grow with the square root of a band's level (2 log2 of its RMS, in scalefactor
// steps of 1.5 dB): loud bands mask more, quiet ones keep a floor.
constexpr double kNoiseShape = 2.0;
constexpr int kMaxBands = 51;
constexpr int kBookCount = 12;  // the zero book and books 1 to 11
constexpr int kEscapeBook = 11;
constexpr int kMaxQuantized = 8191;
constexpr int kScalefactorOffset = 100;
constexpr int kMaxScalefactorDelta = 60;
constexpr int kSectionBits = 4 + 5;  // sect_cb and one sect_len of a long window
constexpr int kSectionEscape = 31;
constexpr int kBitsPerChannelLimit = 6144;  // the decoder's input buffer per channel
constexpr int kInfinity = std::numeric_limits<int>::max() / 4;
// Below this coefficient RMS (about a quarter of a 16-bit step at the input) a band is silent.
constexpr float kSilentBandRms = 12.0f;

// MSB-first bit packing.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : m_out(out) { m_out.clear(); }
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            m_current = static_cast<uint8_t>((m_current << 1) | ((value >> i) & 1u));
            if (++m_filled == 8) {
                m_out.push_back(m_current);
                m_current = 0;
                m_filled = 0;
            }
        }
    }
    void AlignToByte() {
        if (m_filled != 0) Put(0, 8 - m_filled);
    }

private:
    std::vector<uint8_t>& m_out;
    uint8_t m_current = 0;
    int m_filled = 0;
};

int EscapeBits(int magnitude) {
    // escape_prefix of N ones and a zero, then an (N + 4)-bit word: 2^(N+4) <= magnitude < 2^(N+5)
    int n = 0;
    while ((magnitude >> (n + 5)) != 0) ++n;
    return (n + 1) + (n + 4);
}

void PutEscape(BitWriter& writer, int magnitude) {
    int n = 0;
    while ((magnitude >> (n + 5)) != 0) ++n;
    writer.Put((1u << (n + 1)) - 2u, n + 1);
    writer.Put(static_cast<uint32_t>(magnitude - (1 << (n + 4))), n + 4);
}

// The codeword index of the values at q (dimension 2 or 4) in a book.
int TupleIndex(const AacSpectralCodebook& book, const int16_t* q) {
    int index = 0;
    if (book.isUnsigned) {
        const int modulo = book.largestAbsolute + 1;
        for (int i = 0; i < book.dimension; ++i) {
            index = index * modulo + std::min<int>(std::abs(q[i]), book.largestAbsolute);
        }
    } else {
        const int modulo = 2 * book.largestAbsolute + 1;
        for (int i = 0; i < book.dimension; ++i)
            index = index * modulo + q[i] + book.largestAbsolute;
    }
    return index;
}

int SpectralBits(int bookNumber, const int16_t* q, int count) {
    const AacSpectralCodebook& book = AacCodebook(bookNumber);
    int bits = 0;
    for (int i = 0; i < count; i += book.dimension) {
        bits += book.lengths[TupleIndex(book, q + i)];
        if (book.isUnsigned) {
            for (int j = 0; j < book.dimension; ++j) {
                const int magnitude = std::abs(q[i + j]);
                if (magnitude != 0) ++bits;
                if (bookNumber == kEscapeBook && magnitude >= 16) bits += EscapeBits(magnitude);
            }
        }
    }
    return bits;
}

void PutSpectral(BitWriter& writer, int bookNumber, const int16_t* q, int count) {
    const AacSpectralCodebook& book = AacCodebook(bookNumber);
    for (int i = 0; i < count; i += book.dimension) {
        const int index = TupleIndex(book, q + i);
        writer.Put(book.codes[index], book.lengths[index]);
        if (!book.isUnsigned) continue;
        for (int j = 0; j < book.dimension; ++j) {
            if (q[i + j] != 0) writer.Put(q[i + j] < 0 ? 1 : 0, 1);
        }
        if (bookNumber != kEscapeBook) continue;
        for (int j = 0; j < book.dimension; ++j) {
            if (std::abs(q[i + j]) >= 16) PutEscape(writer, std::abs(q[i + j]));
        }
    }
}

// The smallest books that hold a band whose largest magnitude is maxAbs.
int FirstBookFor(int maxAbs) {
    if (maxAbs == 0) return 0;
    if (maxAbs <= 1) return 1;
    if (maxAbs <= 2) return 3;
    if (maxAbs <= 4) return 5;
    if (maxAbs <= 7) return 7;
    if (maxAbs <= 12) return 9;
    return kEscapeBook;
}

int SectionLengthBits(int bands) {
    return 5 * (bands / kSectionEscape + 1);
}

// One channel's frame: coefficients, band analysis and the current quantisation.
struct Channel {
    std::vector<float> history = std::vector<float>(AacEncoder::kFrameLength);
    std::vector<float> spectrum = std::vector<float>(AacEncoder::kFrameLength);
    std::vector<float> magnitude34 = std::vector<float>(AacEncoder::kFrameLength);  // |x|^(3/4)
    std::vector<int16_t> quantized = std::vector<int16_t>(AacEncoder::kFrameLength);
    int bandOffset[kMaxBands] = {};      // 2 log2 of the band's RMS, for the shape of the noise
    int minScalefactor[kMaxBands] = {};  // the finest step whose values stay within 8191
    bool silent[kMaxBands] = {};
    int scalefactor[kMaxBands] = {};
    int maxAbs[kMaxBands] = {};
    int book[kMaxBands] = {};
    int bandBits[kMaxBands] = {};  // the codeword bits of the band in its book
    int maxBand = 0;               // bands sent (max_sfb)
    int globalGain = 0;
};

// What a quantisation leaves in a channel, kept aside while the search tries other steps.
struct QuantisedChannel {
    std::vector<int16_t> quantized = std::vector<int16_t>(AacEncoder::kFrameLength);
    int scalefactor[kMaxBands] = {};
    int maxAbs[kMaxBands] = {};
    int book[kMaxBands] = {};
    int maxBand = 0;
    int globalGain = 0;

    void CopyFrom(const Channel& c) {
        std::copy(c.quantized.begin(), c.quantized.end(), quantized.begin());
        std::copy(std::begin(c.scalefactor), std::end(c.scalefactor), scalefactor);
        std::copy(std::begin(c.maxAbs), std::end(c.maxAbs), maxAbs);
        std::copy(std::begin(c.book), std::end(c.book), book);
        maxBand = c.maxBand;
        globalGain = c.globalGain;
    }
    void CopyTo(Channel& c) const {
        std::copy(quantized.begin(), quantized.end(), c.quantized.begin());
        std::copy(std::begin(scalefactor), std::end(scalefactor), c.scalefactor);
        std::copy(std::begin(maxAbs), std::end(maxAbs), c.maxAbs);
        std::copy(std::begin(book), std::end(book), c.book);
        c.maxBand = maxBand;
        c.globalGain = globalGain;
    }
};

// The global step range of the search: at the coarsest every value rounds to zero, so a frame of
// headers fits any budget there.
constexpr int kFinestGain = -40;
constexpr int kCoarsestGain = 255;

}  // namespace

struct AacEncoder::State {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t bitRate = 0;
    int rateIndex = 0;
    std::span<const uint16_t> bands;
    int codedBands = 0;  // bands below the low-pass edge
    std::vector<float> window = std::vector<float>(AacMdct::kInputSize);
    std::vector<float> block = std::vector<float>(AacMdct::kInputSize);
    AacMdct mdct;
    Channel channel[2];
    QuantisedChannel kept[2];
    // The step the previous frame was coded with: where the next frame's search starts.
    int previousGain = kScalefactorOffset;
    bool searchWholeRange = false;
    double meanBits = 0;
    double reservoir = 0;
    double reservoirLimit = 0;
    // 2^(-3 (sf - 100) / 16) for scalefactors 0 to 255: the quantiser's step on |x|^(3/4).
    float inverseStep34[256] = {};
    // Each book's codeword for a tuple of zeros, in bits.
    int zeroTupleBits[kBookCount] = {};

    void Analyse(Channel& c) const;
    void Quantise(Channel& c, int gain) const;
    void ChooseBooks(Channel& c) const;
    int CountBits(Channel& c) const;
    int FrameBits(int gain);
    int SearchGain(double budget);
    int SearchWholeRange(double budget);
    void PutChannel(BitWriter& writer, const Channel& c) const;
};

void AacEncoder::State::Analyse(Channel& c) const {
    for (int b = 0; b < codedBands; ++b) {
        double energy = 0;
        float largest = 0;
        for (int i = bands[b]; i < bands[b + 1]; ++i) {
            const float x = c.spectrum[i];
            energy += static_cast<double>(x) * x;
            c.magnitude34[i] = std::sqrt(std::sqrt(std::fabs(x) * std::fabs(x) * std::fabs(x)));
            largest = std::max(largest, c.magnitude34[i]);
        }
        const double rms = std::sqrt(energy / (bands[b + 1] - bands[b]));
        c.silent[b] = rms < kSilentBandRms;
        c.bandOffset[b] =
            c.silent[b] ? 0 : static_cast<int>(std::lround(kNoiseShape * std::log2(rms)));
        // largest * 2^(-3 (sf - 100) / 16) must stay below 8190 (rounding adds 0.4054).
        c.minScalefactor[b] =
            largest <= 0 ? 0
                         : std::clamp(static_cast<int>(std::ceil(
                                          kScalefactorOffset +
                                          16.0 / 3.0 * std::log2(largest / (kMaxQuantized - 1.0)))),
                                      0, 255);
    }
}

void AacEncoder::State::Quantise(Channel& c, int gain) const {
    int last = -1;  // the scalefactor of the previous band that carries values
    for (int b = 0; b < kMaxBands; ++b) c.maxAbs[b] = 0;
    for (int b = 0; b < codedBands; ++b) {
        const int begin = bands[b];
        const int end = bands[b + 1];
        if (c.silent[b]) {
            std::fill(c.quantized.begin() + begin, c.quantized.begin() + end, int16_t{0});
            continue;
        }
        // No finer than the step that keeps every value within the escape book's range; the
        // limit to the previous band's scalefactor wins, the values then saturate.
        int sf = std::max(std::clamp(gain + c.bandOffset[b], 0, 255), c.minScalefactor[b]);
        if (last >= 0)
            sf = std::clamp(sf, last - kMaxScalefactorDelta, last + kMaxScalefactorDelta);
        const float scale = inverseStep34[sf];
        int maxAbs = 0;
        for (int i = begin; i < end; ++i) {
            const float value = c.magnitude34[i] * scale + 0.4054f;
            const int q = value >= kMaxQuantized ? kMaxQuantized : static_cast<int>(value);
            maxAbs = std::max(maxAbs, q);
            c.quantized[i] = static_cast<int16_t>(c.spectrum[i] < 0 ? -q : q);
        }
        c.scalefactor[b] = sf;
        c.maxAbs[b] = maxAbs;
        if (maxAbs != 0) last = sf;
    }
    for (int b = codedBands; b < kMaxBands; ++b) c.maxAbs[b] = 0;
    c.maxBand = 0;
    for (int b = 0; b < codedBands; ++b) {
        if (c.maxAbs[b] != 0) c.maxBand = b + 1;
    }
    if (codedBands < static_cast<int>(bands.size()) - 1) {
        std::fill(c.quantized.begin() + bands[codedBands], c.quantized.end(), int16_t{0});
    }
}

// Picks a book per band by a trellis over (band, book): a section costs its header, a band
// its codewords (and the scalefactor a zero band must then carry). Leaves each band's codeword
// bits in the chosen book in bandBits.
void AacEncoder::State::ChooseBooks(Channel& c) const {
    const int count = c.maxBand;
    if (count == 0) return;
    int cost[kMaxBands][kBookCount];
    int from[kMaxBands][kBookCount];
    int spectral[kMaxBands][kBookCount];
    for (int b = 0; b < count; ++b) {
        const int width = bands[b + 1] - bands[b];
        const int16_t* q = c.quantized.data() + bands[b];
        int bandCost[kBookCount];
        std::fill(bandCost, bandCost + kBookCount, kInfinity);
        if (c.maxAbs[b] == 0) {
            bandCost[0] = 0;
            spectral[b][0] = 0;
            for (int k = 1; k < kBookCount; ++k) {
                spectral[b][k] = zeroTupleBits[k] * (width / AacCodebook(k).dimension);
                bandCost[k] = spectral[b][k] + 1;
            }
        } else {
            const int first = FirstBookFor(c.maxAbs[b]);
            const int last = std::min(kEscapeBook, first == kEscapeBook ? first : first + 3);
            for (int k = first; k <= last; ++k) {
                spectral[b][k] = SpectralBits(k, q, width);
                bandCost[k] = spectral[b][k];
            }
        }
        if (b == 0) {
            for (int k = 0; k < kBookCount; ++k) {
                cost[b][k] = bandCost[k] >= kInfinity ? kInfinity : bandCost[k] + kSectionBits;
                from[b][k] = -1;
            }
            continue;
        }
        // Going on with a book costs nothing; switching costs a section header, and the cheapest
        // book to switch from is the same for every book (the first of equals, as a scan finds).
        int cheapest = 0;
        for (int p = 1; p < kBookCount; ++p) {
            if (cost[b - 1][p] < cost[b - 1][cheapest]) cheapest = p;
        }
        const int switched = cost[b - 1][cheapest] + kSectionBits;
        for (int k = 0; k < kBookCount; ++k) {
            int best = cost[b - 1][k];
            int bestFrom = k;
            if (cheapest != k && switched < best) {
                best = switched;
                bestFrom = cheapest;
            }
            cost[b][k] =
                bandCost[k] >= kInfinity || best >= kInfinity ? kInfinity : best + bandCost[k];
            from[b][k] = bestFrom;
        }
    }
    int book = 0;
    for (int k = 1; k < kBookCount; ++k) {
        if (cost[count - 1][k] < cost[count - 1][book]) book = k;
    }
    for (int b = count - 1; b >= 0; --b) {
        c.book[b] = book;
        c.bandBits[b] = spectral[b][book];
        book = from[b][book];
    }
}

int AacEncoder::State::CountBits(Channel& c) const {
    ChooseBooks(c);
    int bits = 8 + 11 + 3;  // global_gain, ics_info, the pulse/tns/gain-control flags
    int last = -1;
    for (int b = 0; b < c.maxBand; ++b) {
        if (c.book[b] != 0 && c.maxAbs[b] != 0) {
            last = c.scalefactor[b];
            break;
        }
    }
    c.globalGain = last < 0 ? 0 : last;
    for (int b = 0; b < c.maxBand;) {
        int end = b;
        while (end < c.maxBand && c.book[end] == c.book[b]) ++end;
        bits += 4 + SectionLengthBits(end - b);
        b = end;
    }
    for (int b = 0; b < c.maxBand; ++b) {
        if (c.book[b] == 0) continue;
        if (c.maxAbs[b] == 0) c.scalefactor[b] = last;  // carried, never used: delta 0
        bits += AacScalefactorLength(c.scalefactor[b] - last + kMaxScalefactorDelta);
        last = c.scalefactor[b];
        bits += c.bandBits[b];
    }
    return bits;
}

int AacEncoder::State::FrameBits(int gain) {
    int bits = 3 + 4 + (channels == 2 ? 1 : 0) + 3;  // element id and tag, common_window, END
    for (uint32_t ch = 0; ch < channels; ++ch) {
        Quantise(channel[ch], gain);
        bits += CountBits(channel[ch]);
    }
    return (bits + 7) & ~7;
}

// Quantises every channel at the finest global step whose frame fits the budget and gives the
// frame's bits. Frames follow each other closely, so the search starts at the previous frame's
// step and widens its stride away from it only as far as the answer lies, then halves the
// bracket it found: a few quantisations where a search of the whole range takes nine.
int AacEncoder::State::SearchGain(double budget) {
    int best = kCoarsestGain + 1;  // the finest step found to fit; its quantisation is kept
    int bestBits = 0;
    int current = best;  // the step the channels hold now
    int currentBits = 0;
    const auto fits = [&](int gain) {
        current = gain;
        currentBits = FrameBits(gain);
        if (currentBits > budget) return false;
        if (gain < best) {
            best = gain;
            bestBits = currentBits;
            for (uint32_t ch = 0; ch < channels; ++ch) kept[ch].CopyFrom(channel[ch]);
        }
        return true;
    };
    // Bracket the answer: `fine` does not fit (or lies below the range), `coarse` fits (or is the
    // coarsest step, which always does).
    const int start = std::clamp(previousGain, kFinestGain, kCoarsestGain);
    int fine = start;
    int coarse = start;
    int stride = 1;
    if (fits(start)) {
        for (;;) {
            fine = coarse - stride;
            if (fine < kFinestGain) {
                fine = kFinestGain - 1;
                break;
            }
            if (!fits(fine)) break;
            coarse = fine;
            stride *= 2;
        }
    } else {
        for (;;) {
            coarse = fine + stride;
            if (coarse >= kCoarsestGain) {
                coarse = kCoarsestGain;
                break;
            }
            if (fits(coarse)) break;
            fine = coarse;
            stride *= 2;
        }
    }
    while (coarse - fine > 1) {
        const int middle = fine + (coarse - fine) / 2;
        if (fits(middle)) {
            coarse = middle;
        } else {
            fine = middle;
        }
    }
    previousGain = coarse;
    if (current == coarse) return currentBits;
    if (best == coarse) {
        for (uint32_t ch = 0; ch < channels; ++ch) kept[ch].CopyTo(channel[ch]);
        return bestBits;
    }
    return FrameBits(coarse);
}

// The same answer by halving the whole range every frame.
int AacEncoder::State::SearchWholeRange(double budget) {
    int low = kFinestGain;
    int high = kCoarsestGain;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (FrameBits(middle) <= budget) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return FrameBits(low);
}

void AacEncoder::State::PutChannel(BitWriter& writer, const Channel& c) const {
    writer.Put(static_cast<uint32_t>(c.globalGain), 8);
    // ics_info: reserved bit, ONLY_LONG_SEQUENCE, sine window, max_sfb, no prediction
    writer.Put(0, 1);
    writer.Put(0, 2);
    writer.Put(0, 1);
    writer.Put(static_cast<uint32_t>(c.maxBand), 6);
    writer.Put(0, 1);
    for (int b = 0; b < c.maxBand;) {
        int end = b;
        while (end < c.maxBand && c.book[end] == c.book[b]) ++end;
        writer.Put(static_cast<uint32_t>(c.book[b]), 4);
        int length = end - b;
        while (length >= kSectionEscape) {
            writer.Put(kSectionEscape, 5);
            length -= kSectionEscape;
        }
        writer.Put(static_cast<uint32_t>(length), 5);
        b = end;
    }
    int last = c.globalGain;
    for (int b = 0; b < c.maxBand; ++b) {
        if (c.book[b] == 0) continue;
        const int index = c.scalefactor[b] - last + kMaxScalefactorDelta;
        writer.Put(AacScalefactorCode(index), AacScalefactorLength(index));
        last = c.scalefactor[b];
    }
    writer.Put(0, 3);  // no pulse data, no TNS, no gain control
    for (int b = 0; b < c.maxBand; ++b) {
        if (c.book[b] == 0) continue;
        PutSpectral(writer, c.book[b], c.quantized.data() + bands[b], bands[b + 1] - bands[b]);
    }
}

bool AacEncoder::Supports(uint32_t sampleRate, uint32_t channels) {
    return (channels == 1 || channels == 2) && sampleRate >= 8000 && sampleRate <= 48000 &&
           SampleRateIndex(sampleRate) >= 0 && !AacLongBandOffsets(sampleRate).empty();
}

AacEncoder::AacEncoder(uint32_t sampleRate, uint32_t channels, uint32_t bitRate)
    : m_state(std::make_unique<State>()) {
    if (!Supports(sampleRate, channels)) throw std::invalid_argument("unsupported AAC input");
    State& s = *m_state;
    s.sampleRate = sampleRate;
    s.channels = channels;
    const uint64_t highest = uint64_t{6} * sampleRate * channels;
    s.bitRate =
        static_cast<uint32_t>(std::clamp<uint64_t>(bitRate, uint64_t{8000} * channels, highest));
    s.rateIndex = SampleRateIndex(sampleRate);
    s.bands = AacLongBandOffsets(sampleRate);
    // Low-pass edge from the bits each channel gets: a quarter of them in hertz, from 3 kHz
    // up to 20 kHz.
    const double edge =
        std::clamp(static_cast<double>(s.bitRate) / channels / 4.0, 3000.0, 20000.0);
    const int numBands = static_cast<int>(s.bands.size()) - 1;
    s.codedBands = numBands;
    for (int b = 0; b < numBands; ++b) {
        if (s.bands[b] * (sampleRate / 2.0) / kFrameLength >= edge) {
            s.codedBands = b;
            break;
        }
    }
    for (size_t n = 0; n < AacMdct::kInputSize; ++n) {
        s.window[n] = static_cast<float>(
            std::sin(std::numbers::pi / AacMdct::kInputSize * (static_cast<double>(n) + 0.5)));
    }
    for (int k = 1; k < kBookCount; ++k) {
        const AacSpectralCodebook& book = AacCodebook(k);
        const int16_t zeros[4] = {0, 0, 0, 0};
        s.zeroTupleBits[k] = book.lengths[TupleIndex(book, zeros)];
    }
    for (int sf = 0; sf < 256; ++sf) {
        s.inverseStep34[sf] =
            static_cast<float>(std::pow(2.0, -3.0 * (sf - kScalefactorOffset) / 16.0));
    }
    s.meanBits = static_cast<double>(s.bitRate) * kFrameLength / sampleRate;
    s.reservoirLimit = kBitsPerChannelLimit * static_cast<double>(channels) - s.meanBits;
}

AacEncoder::~AacEncoder() = default;

void AacEncoder::SearchWholeRangeForTesting(bool whole) {
    m_state->searchWholeRange = whole;
}

uint32_t AacEncoder::SampleRate() const {
    return m_state->sampleRate;
}
uint32_t AacEncoder::Channels() const {
    return m_state->channels;
}
uint32_t AacEncoder::BitRate() const {
    return m_state->bitRate;
}
uint32_t AacEncoder::MaxAccessUnitBytes() const {
    return kBitsPerChannelLimit / 8 * m_state->channels;
}

std::vector<uint8_t> AacEncoder::AudioSpecificConfig() const {
    std::vector<uint8_t> config;
    BitWriter writer(config);
    writer.Put(2, 5);  // AAC LC
    writer.Put(static_cast<uint32_t>(m_state->rateIndex), 4);
    writer.Put(m_state->channels, 4);
    writer.Put(0, 3);  // 1024-sample frames, no core coder, no extension
    if (m_state->sampleRate <= 24000) {
        writer.Put(0x2B7, 11);  // sync extension
        writer.Put(5, 5);       // SBR
        writer.Put(0, 1);       // not present
    }
    writer.AlignToByte();
    return config;
}

void AacEncoder::EncodeFrame(const float* interleaved, std::vector<uint8_t>& accessUnit) {
    State& s = *m_state;
    for (uint32_t ch = 0; ch < s.channels; ++ch) {
        Channel& c = s.channel[ch];
        for (size_t n = 0; n < kFrameLength; ++n) {
            float x = interleaved[n * s.channels + ch];
            x = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
            // Coefficients in 16-bit sample units, the scale decoders put out.
            s.block[n] = c.history[n] * s.window[n];
            s.block[kFrameLength + n] = x * 32768.0f * s.window[kFrameLength + n];
            c.history[n] = x * 32768.0f;
        }
        s.mdct.Forward(s.block.data(), c.spectrum.data());
        s.Analyse(c);
    }

    // The finest global step whose frame fits the budget: the mean share plus half of what
    // earlier frames left unused, never past the decoder's buffer.
    const double budget = std::min(s.meanBits + s.reservoir / 2.0,
                                   static_cast<double>(kBitsPerChannelLimit) * s.channels);
    const int used = s.searchWholeRange ? s.SearchWholeRange(budget) : s.SearchGain(budget);
    s.reservoir = std::min(s.reservoir + s.meanBits - used, s.reservoirLimit);
    if (s.reservoir < 0) s.reservoir = 0;

    BitWriter writer(accessUnit);
    if (s.channels == 1) {
        writer.Put(0, 3);  // ID_SCE
        writer.Put(0, 4);
        s.PutChannel(writer, s.channel[0]);
    } else {
        writer.Put(1, 3);  // ID_CPE
        writer.Put(0, 4);
        writer.Put(0, 1);  // common_window: each channel has its own ics_info
        s.PutChannel(writer, s.channel[0]);
        s.PutChannel(writer, s.channel[1]);
    }
    writer.Put(7, 3);  // ID_END
    writer.AlignToByte();
}

}  // namespace HalvotraWindows
