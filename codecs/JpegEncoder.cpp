#include "codecs/JpegEncoder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace HalvotraWindows {

namespace {

// The standard tables, natural order.
constexpr uint8_t kLumaQuant[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                    58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                    22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                    77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                    103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
constexpr uint8_t kChromaQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Natural index of the coefficient at each zig-zag position.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

struct HuffTableDefinition {
    uint8_t bits[16];
    const uint8_t* values;
    size_t count;
};

constexpr uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Table classes and identifiers as they appear in the DHT segment: DC luma, AC luma, DC chroma,
// AC chroma.
constexpr uint8_t kHuffClassIds[4] = {0x00, 0x10, 0x01, 0x11};
constexpr HuffTableDefinition kHuffTableDefinitions[4] = {
    {{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, kDcValues, 12},
    {{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}, kAcLumaValues, 162},
    {{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, kDcValues, 12},
    {{0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}, kAcChromaValues, 162},
};

struct HuffCodes {
    uint16_t code[256] = {};
    uint8_t size[256] = {};
};

HuffCodes BuildCodes(const HuffTableDefinition& definition) {
    HuffCodes codes;
    uint32_t code = 0;
    size_t k = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < definition.bits[length - 1]; ++i, ++k) {
            codes.code[definition.values[k]] = static_cast<uint16_t>(code++);
            codes.size[definition.values[k]] = static_cast<uint8_t>(length);
        }
        code <<= 1;
    }
    return codes;
}

struct Tables {
    std::array<uint16_t, 64> quant[2];
    // Per natural index: 1 / (quantiser x the forward transform's scale), so a multiply quantises.
    float divisors[2][64];
    HuffCodes huff[4];
};

// Scale of the separable float transform's outputs.
constexpr double kAanScale[8] = {1.0, 1.387039845, 1.306562965, 1.175875602,
                                 1.0, 0.785694958, 0.541196100, 0.275899379};

Tables MakeTables(int quality) {
    Tables t;
    for (int c = 0; c < 2; ++c) {
        t.quant[c] = ScaledQuantTable(c == 1, quality);
        for (int i = 0; i < 64; ++i) {
            t.divisors[c][i] = static_cast<float>(
                1.0 / (t.quant[c][i] * kAanScale[i / 8] * kAanScale[i % 8] * 8.0));
        }
    }
    for (int i = 0; i < 4; ++i) t.huff[i] = BuildCodes(kHuffTableDefinitions[i]);
    return t;
}

// One pass of the AA&N 1-D transform down each of the 8 columns; the iterations are independent,
// so the compiler runs them side by side in vector registers.
void DctColumns(float* d) {
    for (int c = 0; c < 8; ++c) {
        float* p = d + c;
        const float tmp0 = p[0] + p[56];
        const float tmp7 = p[0] - p[56];
        const float tmp1 = p[8] + p[48];
        const float tmp6 = p[8] - p[48];
        const float tmp2 = p[16] + p[40];
        const float tmp5 = p[16] - p[40];
        const float tmp3 = p[24] + p[32];
        const float tmp4 = p[24] - p[32];

        float tmp10 = tmp0 + tmp3;
        const float tmp13 = tmp0 - tmp3;
        float tmp11 = tmp1 + tmp2;
        float tmp12 = tmp1 - tmp2;
        p[0] = tmp10 + tmp11;
        p[32] = tmp10 - tmp11;
        const float z1 = (tmp12 + tmp13) * 0.707106781f;
        p[16] = tmp13 + z1;
        p[48] = tmp13 - z1;

        tmp10 = tmp4 + tmp5;
        tmp11 = tmp5 + tmp6;
        tmp12 = tmp6 + tmp7;
        const float z5 = (tmp10 - tmp12) * 0.382683433f;
        const float z2 = 0.541196100f * tmp10 + z5;
        const float z4 = 1.306562965f * tmp12 + z5;
        const float z3 = tmp11 * 0.707106781f;
        const float z11 = tmp7 + z3;
        const float z13 = tmp7 - z3;
        p[40] = z13 + z2;
        p[24] = z13 - z2;
        p[8] = z11 + z4;
        p[56] = z11 - z4;
    }
}

void Transpose(float* d) {
    for (int r = 0; r < 8; ++r) {
        for (int c = r + 1; c < 8; ++c) std::swap(d[r * 8 + c], d[c * 8 + r]);
    }
}

// Forward 8x8 DCT in place, outputs scaled by kAanScale x 8 and left transposed: the coefficient
// of natural index v*8+u ends up at u*8+v.
void ForwardDctTransposed(float* d) {
    DctColumns(d);
    Transpose(d);
    DctColumns(d);
}

// Where the transposed transform leaves the coefficient of each zig-zag position.
constexpr std::array<uint8_t, 64> TransposedZigzag() {
    std::array<uint8_t, 64> t{};
    for (int k = 0; k < 64; ++k) t[k] = static_cast<uint8_t>((kZigzag[k] % 8) * 8 + kZigzag[k] / 8);
    return t;
}
constexpr std::array<uint8_t, 64> kTransposedZigzag = TransposedZigzag();

// Entropy-coded bytes of one restart interval, 0xFF bytes stuffed, written into a buffer that
// grows ahead of each block. A block works on a copy of the state (Block), which the compiler keeps
// in registers: the byte stores would otherwise force it back to memory after every code.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : m_out(out), m_pos(out.size()) {}

    class Block {
    public:
        explicit Block(BitWriter& writer) : m_writer(writer) {
            constexpr size_t kBlockWorstCase = 64 * 4 * 2;
            std::vector<uint8_t>& out = writer.m_out;
            if (out.size() - writer.m_pos < kBlockWorstCase)
                out.resize(std::max(out.size() * 2, writer.m_pos + kBlockWorstCase));
            m_next = out.data() + writer.m_pos;
            m_acc = writer.m_acc;
            m_count = writer.m_count;
        }
        ~Block() {
            m_writer.m_pos = static_cast<size_t>(m_next - m_writer.m_out.data());
            m_writer.m_acc = m_acc;
            m_writer.m_count = m_count;
        }
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;

        // Up to 27 bits at a time.
        void Put(uint32_t bits, int count) {
            m_acc = (m_acc << count) | bits;
            m_count += count;
            if (m_count >= 32) {
                m_count -= 32;
                const auto word = static_cast<uint32_t>(m_acc >> m_count);
                // No 0xFF byte among the four: store them at once.
                if ((((~word) - 0x01010101u) & word & 0x80808080u) == 0) {
                    const uint32_t bigEndian = __builtin_bswap32(word);
                    std::memcpy(m_next, &bigEndian, 4);
                    m_next += 4;
                } else {
                    for (int shift = 24; shift >= 0; shift -= 8) {
                        const auto byte = static_cast<uint8_t>(word >> shift);
                        *m_next++ = byte;
                        if (byte == 0xFF) *m_next++ = 0;
                    }
                }
            }
        }
        // Pads to a whole byte with one bits and writes out what is left.
        void Flush() {
            const int pad = (8 - m_count % 8) % 8;
            m_acc = (m_acc << pad) | ((1u << pad) - 1);
            m_count += pad;
            while (m_count >= 8) {
                m_count -= 8;
                const auto byte = static_cast<uint8_t>(m_acc >> m_count);
                *m_next++ = byte;
                if (byte == 0xFF) *m_next++ = 0;
            }
        }

    private:
        BitWriter& m_writer;
        uint8_t* m_next;
        uint64_t m_acc;
        int m_count;
    };

    // Pads the last byte with one bits and trims the buffer.
    void Finish() {
        {
            Block block(*this);
            block.Flush();
        }
        m_out.resize(m_pos);
    }

private:
    std::vector<uint8_t>& m_out;
    size_t m_pos;
    uint64_t m_acc = 0;
    int m_count = 0;
};

inline int BitLength(uint32_t magnitude) {
    return magnitude ? 32 - __builtin_clz(magnitude) : 0;
}

inline int Quantise(float value) {
    // Rounds to nearest (halves up) without a branch: the offset keeps the sum positive.
    return static_cast<int>(value + 16384.5f) - 16384;
}

void EncodeBlock(float* block, const float* divisors, const HuffCodes& dc, const HuffCodes& ac,
                 int& predictor, BitWriter& writer) {
    BitWriter::Block out(writer);
    ForwardDctTransposed(block);
    int q[64];
    uint64_t nonZero = 0;  // positions 1..63 of the non-zero coefficients
    q[0] = Quantise(block[0] * divisors[0]);
    for (int k = 1; k < 64; ++k) {
        q[k] = Quantise(block[kTransposedZigzag[k]] * divisors[kZigzag[k]]);
        nonZero |= static_cast<uint64_t>(q[k] != 0) << k;
    }
    const int diff = q[0] - predictor;
    predictor = q[0];
    {
        const uint32_t magnitude = static_cast<uint32_t>(diff < 0 ? -diff : diff);
        const int nbits = BitLength(magnitude);
        const uint32_t extra =
            static_cast<uint32_t>(diff < 0 ? diff - 1 : diff) & ((1u << nbits) - 1);
        out.Put((static_cast<uint32_t>(dc.code[nbits]) << nbits) | extra, dc.size[nbits] + nbits);
    }
    // Walk the non-zero coefficients only, by their bit mask.
    int last = 0;
    while (nonZero) {
        const int k = __builtin_ctzll(nonZero);
        nonZero &= nonZero - 1;
        int run = k - last - 1;
        last = k;
        for (; run > 15; run -= 16) out.Put(ac.code[0xF0], ac.size[0xF0]);
        const int v = q[k];
        const uint32_t magnitude = static_cast<uint32_t>(v < 0 ? -v : v);
        const int nbits = 32 - __builtin_clz(magnitude);  // never 0 here
        const uint32_t extra = static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << nbits) - 1);
        const int symbol = (run << 4) | nbits;
        out.Put((static_cast<uint32_t>(ac.code[symbol]) << nbits) | extra, ac.size[symbol] + nbits);
    }
    if (last != 63) out.Put(ac.code[0x00], ac.size[0x00]);
}

struct Image {
    const uint8_t* bgra;
    uint32_t width;
    uint32_t height;
    size_t stride;
};

// One row of 16x16 units: four luma blocks, then one Cb and one Cr block of 2x2 averages. Edges
// repeat the last column and row.
void EncodeMcuRow(const Image& image, const Tables& tables, uint32_t mcuRow,
                  std::vector<uint8_t>& out) {
    BitWriter writer(out);
    int predictors[3] = {0, 0, 0};
    const uint32_t mcus = (image.width + 15) / 16;
    const uint8_t* rows[16];
    for (uint32_t y = 0; y < 16; ++y) {
        const uint32_t sy = std::min(mcuRow * 16 + y, image.height - 1);
        rows[y] = image.bgra + sy * image.stride;
    }
    alignas(32) float luma[4][64];
    alignas(32) float cb[64];
    alignas(32) float cr[64];
    for (uint32_t m = 0; m < mcus; ++m) {
        uint32_t columns[16];
        for (uint32_t x = 0; x < 16; ++x) columns[x] = std::min(m * 16 + x, image.width - 1) * 4;
        // Luma row by row (contiguous, so it runs in vector registers), then chroma from the
        // 2x2 sums.
        alignas(32) float sumB[8][8], sumG[8][8], sumR[8][8];
        for (uint32_t y = 0; y < 16; ++y) {
            const uint8_t* row = rows[y];
            float b[16], g[16], r[16];
            for (uint32_t x = 0; x < 16; ++x) {
                const uint8_t* p = row + columns[x];
                b[x] = p[0];
                g[x] = p[1];
                r[x] = p[2];
            }
            float* left = &luma[(y / 8) * 2][(y % 8) * 8];
            float* right = &luma[(y / 8) * 2 + 1][(y % 8) * 8];
            for (uint32_t x = 0; x < 8; ++x) {
                left[x] = 0.299f * r[x] + 0.587f * g[x] + 0.114f * b[x] - 128.0f;
                right[x] = 0.299f * r[x + 8] + 0.587f * g[x + 8] + 0.114f * b[x + 8] - 128.0f;
            }
            float* sb = sumB[y / 2];
            float* sg = sumG[y / 2];
            float* sr = sumR[y / 2];
            if (y % 2 == 0) {
                for (uint32_t x = 0; x < 8; ++x) {
                    sb[x] = b[2 * x] + b[2 * x + 1];
                    sg[x] = g[2 * x] + g[2 * x + 1];
                    sr[x] = r[2 * x] + r[2 * x + 1];
                }
            } else {
                for (uint32_t x = 0; x < 8; ++x) {
                    sb[x] += b[2 * x] + b[2 * x + 1];
                    sg[x] += g[2 * x] + g[2 * x + 1];
                    sr[x] += r[2 * x] + r[2 * x + 1];
                }
            }
        }
        for (uint32_t i = 0; i < 64; ++i) {
            const float b = sumB[i / 8][i % 8], g = sumG[i / 8][i % 8], r = sumR[i / 8][i % 8];
            cb[i] = (-0.168736f * r - 0.331264f * g + 0.5f * b) * 0.25f;
            cr[i] = (0.5f * r - 0.418688f * g - 0.081312f * b) * 0.25f;
        }
        for (auto& block : luma) {
            EncodeBlock(block, tables.divisors[0], tables.huff[0], tables.huff[1], predictors[0],
                        writer);
        }
        EncodeBlock(cb, tables.divisors[1], tables.huff[2], tables.huff[3], predictors[1], writer);
        EncodeBlock(cr, tables.divisors[1], tables.huff[2], tables.huff[3], predictors[2], writer);
    }
    writer.Finish();
}

void Put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void WriteHeaders(std::vector<uint8_t>& out, const Tables& t, uint32_t width, uint32_t height) {
    const uint8_t soiApp0[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F',
                               0,    1,    1,    1,    0, 96, 0,   96,  0,   0};
    out.insert(out.end(), std::begin(soiApp0), std::end(soiApp0));

    out.insert(out.end(), {0xFF, 0xDB});
    Put16(out, 2 + 2 * 65);
    for (int c = 0; c < 2; ++c) {
        out.push_back(static_cast<uint8_t>(c));
        for (int k = 0; k < 64; ++k) out.push_back(static_cast<uint8_t>(t.quant[c][kZigzag[k]]));
    }

    out.insert(out.end(), {0xFF, 0xC0});
    Put16(out, 17);
    out.push_back(8);
    Put16(out, height);
    Put16(out, width);
    out.insert(out.end(), {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});

    out.insert(out.end(), {0xFF, 0xC4});
    size_t length = 2;
    for (const auto& definition : kHuffTableDefinitions) length += 17 + definition.count;
    Put16(out, static_cast<uint32_t>(length));
    for (int i = 0; i < 4; ++i) {
        out.push_back(kHuffClassIds[i]);
        out.insert(out.end(), std::begin(kHuffTableDefinitions[i].bits),
                   std::end(kHuffTableDefinitions[i].bits));
        out.insert(out.end(), kHuffTableDefinitions[i].values,
                   kHuffTableDefinitions[i].values + kHuffTableDefinitions[i].count);
    }

    out.insert(out.end(), {0xFF, 0xDD, 0, 4});
    Put16(out, (width + 15) / 16);

    out.insert(out.end(), {0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});
}

}  // namespace

int JpegQualityFromFraction(float fraction) {
    if (!(fraction > 0.0f)) return 1;
    return static_cast<int>(std::clamp(std::lround(fraction * 100.0), 1L, 100L));
}

std::array<uint16_t, 64> ScaledQuantTable(bool chroma, int quality) {
    if (quality < 1 || quality > 100) throw std::invalid_argument("JPEG quality outside 1..100");
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    const uint8_t* base = chroma ? kChromaQuant : kLumaQuant;
    std::array<uint16_t, 64> table{};
    for (int i = 0; i < 64; ++i) {
        table[i] = static_cast<uint16_t>(std::clamp((base[i] * scale + 50) / 100, 1, 255));
    }
    return table;
}

std::vector<uint8_t> EncodeJpeg(const uint8_t* bgra, uint32_t width, uint32_t height, size_t stride,
                                int quality, unsigned workers) {
    if (width == 0 || height == 0 || width > kJpegMaxDimension || height > kJpegMaxDimension)
        throw std::invalid_argument("JPEG dimensions outside 1..65535");
    const Tables tables = MakeTables(quality);
    const Image image{bgra, width, height, stride};
    const uint32_t mcuRows = (height + 15) / 16;

    std::vector<std::vector<uint8_t>> rows(mcuRows);
    std::atomic<uint32_t> nextRow{0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    auto work = [&]() noexcept {
        try {
            for (uint32_t r; (r = nextRow.fetch_add(1)) < mcuRows;) {
                EncodeMcuRow(image, tables, r, rows[r]);
            }
        } catch (...) {
            nextRow.store(mcuRows);
            std::lock_guard lock(failureMutex);
            if (!failure) failure = std::current_exception();
        }
    };
    if (workers == 0) workers = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    workers = std::min(workers, mcuRows);
    {
        std::vector<std::jthread> helpers;
        for (unsigned i = 1; i < workers; ++i) helpers.emplace_back(work);
        work();
    }
    if (failure) std::rethrow_exception(failure);

    std::vector<uint8_t> out;
    size_t total = 1024;
    for (const auto& row : rows) total += row.size() + 2;
    out.reserve(total);
    WriteHeaders(out, tables, width, height);
    for (uint32_t r = 0; r < mcuRows; ++r) {
        out.insert(out.end(), rows[r].begin(), rows[r].end());
        std::vector<uint8_t>().swap(rows[r]);
        if (r + 1 < mcuRows) out.insert(out.end(), {0xFF, static_cast<uint8_t>(0xD0 + r % 8)});
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

}  // namespace HalvotraWindows
