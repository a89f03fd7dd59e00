#include "codecs/ImagePixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace HalvotraWindows {

namespace {

// Rounds half away from zero, as lround does, without its library call.
uint8_t ToByte(float value) {
    return static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f) + 0.5f);
}

}  // namespace

OrientedRows::OrientedRows(PixelSize stored, int orientation, uint8_t* out) noexcept
    : m_stored(stored),
      m_orientation(orientation >= 2 && orientation <= 8 ? orientation : 1),
      m_out(out) {}

void OrientedRows::Put(uint32_t y, const uint8_t* row) const noexcept {
    const int64_t w = m_stored.width, h = m_stored.height;
    // Stored pixel (x, y) lands at start + x * step in the oriented image (in pixels); turned
    // images are h pixels wide.
    int64_t start = 0, step = 1;
    switch (m_orientation) {
        case 1:
            start = y * w;
            break;
        case 2:
            start = y * w + w - 1;
            step = -1;
            break;
        case 3:
            start = (h - 1 - y) * w + w - 1;
            step = -1;
            break;
        case 4:
            start = (h - 1 - y) * w;
            break;
        case 5:
            start = y;
            step = h;
            break;
        case 6:
            start = h - 1 - y;
            step = h;
            break;
        case 7:
            start = (w - 1) * h + h - 1 - y;
            step = -h;
            break;
        case 8:
            start = (w - 1) * h + y;
            step = -h;
            break;
    }
    if (step == 1) {
        std::memcpy(m_out + start * 4, row, static_cast<size_t>(w) * 4);
        return;
    }
    uint8_t* out = m_out + start * 4;
    for (int64_t x = 0; x < w; ++x, out += step * 4) std::memcpy(out, row + x * 4, 4);
}

PixelSize OrientedSize(PixelSize stored, int orientation) {
    return orientation >= 5 && orientation <= 8 ? PixelSize{stored.height, stored.width} : stored;
}

std::vector<uint8_t> OrientPixels(const std::vector<uint8_t>& bgra, PixelSize stored,
                                  int orientation) {
    std::vector<uint8_t> out(bgra.size());
    const OrientedRows rows(stored, orientation, out.data());
    const size_t stride = static_cast<size_t>(stored.width) * 4;
    for (uint32_t y = 0; y < stored.height; ++y) rows.Put(y, bgra.data() + y * stride);
    return out;
}

AreaScaler::AreaScaler(PixelSize source, PixelSize target)
    : AreaScaler(source, target, OrientedRows(target, 1, nullptr)) {
    m_out.assign(static_cast<size_t>(target.width) * target.height * 4, 0);
    m_rows = OrientedRows(target, 1, m_out.data());
}

AreaScaler::AreaScaler(PixelSize source, PixelSize target, OrientedRows out)
    : m_source(source), m_target(target), m_rows(out) {
    if (!source.width || !source.height || !target.width || !target.height)
        throw std::invalid_argument("image size 0");
    // Column weights, exact in integers: the overlap of source column i, [i*tw, (i+1)*tw), with
    // target column x, [x*sw, (x+1)*sw), both scaled by tw, over the target column's width sw.
    const uint64_t sw = source.width, tw = target.width;
    auto weight = [sw](uint64_t overlap) {
        return static_cast<float>(static_cast<double>(overlap) / sw);
    };
    m_fullWeight = weight(tw);
    for (uint64_t x = 0; x < tw; ++x) {
        const uint64_t from = x * sw, to = (x + 1) * sw;
        const auto first = static_cast<uint32_t>(from / tw);
        const auto last = static_cast<uint32_t>(std::min<uint64_t>((to - 1) / tw, sw - 1));
        auto overlap = [&](uint64_t i) {
            return std::min((i + 1) * tw, to) - std::max(i * tw, from);
        };
        m_taps.push_back({first, last - first + 1, weight(overlap(first)),
                          last > first ? weight(overlap(last)) : 0.0f});
    }
    m_rowScratch.resize(static_cast<size_t>(target.width) * 3);
    m_rowBytes.resize(static_cast<size_t>(target.width) * 4);
}

void AreaScaler::PushRows(const uint8_t* rows, size_t stride, uint32_t count) {
    for (uint32_t i = 0; i < count && m_nextSourceRow < m_source.height; ++i) {
        PushRow(rows + i * stride);
    }
}

void AreaScaler::PushRow(const uint8_t* row) {
    float* h = m_rowScratch.data();
    for (const Tap& tap : m_taps) {
        const uint8_t* p = row + static_cast<size_t>(tap.first) * 4;
        float b = tap.firstWeight * p[0], g = tap.firstWeight * p[1], r = tap.firstWeight * p[2];
        if (tap.count > 1) {
            // Whole columns add up exactly in integers first.
            uint32_t wholeB = 0, wholeG = 0, wholeR = 0;
            const uint8_t* q = p + 4;
            for (uint32_t i = 2; i < tap.count; ++i, q += 4) {
                wholeB += q[0];
                wholeG += q[1];
                wholeR += q[2];
            }
            b += m_fullWeight * static_cast<float>(wholeB) + tap.lastWeight * q[0];
            g += m_fullWeight * static_cast<float>(wholeG) + tap.lastWeight * q[1];
            r += m_fullWeight * static_cast<float>(wholeR) + tap.lastWeight * q[2];
        }
        h[0] = b;
        h[1] = g;
        h[2] = r;
        h += 3;
    }
    // The same overlap rule for rows: source row y, [y*th, (y+1)*th), against target row j,
    // [j*sh, (j+1)*sh).
    const uint64_t y = m_nextSourceRow++;
    const uint64_t sh = m_source.height, th = m_target.height;
    const uint64_t from = y * th, to = (y + 1) * th;
    const auto first = static_cast<uint32_t>(from / sh);
    const auto last = static_cast<uint32_t>(std::min<uint64_t>((to - 1) / sh, th - 1));
    for (uint64_t j = first; j <= last; ++j) {
        const uint64_t overlap = std::min((j + 1) * sh, to) - std::max(j * sh, from);
        const float weight = static_cast<float>(static_cast<double>(overlap) / sh);
        const size_t slot = j - m_firstOpenRow;
        while (m_open.size() <= slot) m_open.emplace_back(m_rowScratch.size(), 0.0f);
        std::vector<float>& sums = m_open[slot];
        for (size_t k = 0; k < sums.size(); ++k) sums[k] += weight * m_rowScratch[k];
    }
    // Target rows that end within this source row are complete.
    while (!m_open.empty() && (m_firstOpenRow + uint64_t(1)) * sh <= to) {
        EmitRow(m_firstOpenRow++, m_open.front());
        m_open.pop_front();
    }
}

void AreaScaler::EmitRow(uint32_t targetRow, const std::vector<float>& sums) {
    uint8_t* out = m_rowBytes.data();
    for (uint32_t x = 0; x < m_target.width; ++x) {
        out[x * 4 + 0] = ToByte(sums[x * 3 + 0]);
        out[x * 4 + 1] = ToByte(sums[x * 3 + 1]);
        out[x * 4 + 2] = ToByte(sums[x * 3 + 2]);
        out[x * 4 + 3] = 255;
    }
    m_rows.Put(targetRow, out);
}

std::vector<uint8_t> EncodeBmp(const std::vector<uint8_t>& bgra, PixelSize size) {
    const size_t rowBytes = (static_cast<size_t>(size.width) * 3 + 3) & ~size_t(3);
    const size_t imageBytes = rowBytes * size.height;
    constexpr size_t kHeaderBytes = 14 + 40;
    std::vector<uint8_t> out(kHeaderBytes + imageBytes, 0);
    auto put = [&out](size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put(2, static_cast<uint32_t>(out.size()), 4);
    put(10, kHeaderBytes, 4);
    put(14, 40, 4);
    put(18, size.width, 4);
    put(22, size.height, 4);
    put(26, 1, 2);   // planes
    put(28, 24, 2);  // bits a pixel
    put(34, static_cast<uint32_t>(imageBytes), 4);
    put(38, 3780, 4);  // 96 dots per inch in dots per metre
    put(42, 3780, 4);
    for (uint32_t y = 0; y < size.height; ++y) {
        const uint8_t* src = bgra.data() + static_cast<size_t>(y) * size.width * 4;
        uint8_t* dst = out.data() + kHeaderBytes + (size.height - 1 - y) * rowBytes;
        for (uint32_t x = 0; x < size.width; ++x) {
            dst[x * 3 + 0] = src[x * 4 + 0];
            dst[x * 3 + 1] = src[x * 4 + 1];
            dst[x * 3 + 2] = src[x * 4 + 2];
        }
    }
    return out;
}

}  // namespace HalvotraWindows
