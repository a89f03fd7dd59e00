#include "codecs/PngChunks.h"

#include <algorithm>
#include <cstring>

namespace HalvotraWindows {

namespace {

bool Unused(const uint8_t type[4]) {
    for (const char* name : {"tEXt", "zTXt", "iTXt", "iCCP"}) {
        if (std::memcmp(type, name, 4) == 0) return true;
    }
    return false;
}

// Walks the chunks of the PNG at start: keep(from, to) for what a decoder is given, and the
// bytes of what it is not are counted into left out.
template <class Keep>
void WalkPng(ByteSource& bytes, uint64_t start, Keep&& keep, uint64_t& leftOut,
             uint64_t& chunksLeft) {
    const uint64_t size = bytes.Size();
    uint8_t signature[8];
    if (start > size || !bytes.ReadAt(start, signature, 8) ||
        std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8) != 0) {
        keep(start, size);
        return;
    }
    keep(start, start + 8);
    uint64_t at = start + 8;
    while (at < size && chunksLeft > 0) {
        --chunksLeft;
        uint8_t head[8];
        if (size - at < 12 || !bytes.ReadAt(at, head, 8)) break;
        const uint64_t length =
            uint64_t(head[0]) << 24 | uint64_t(head[1]) << 16 | uint64_t(head[2]) << 8 | head[3];
        if (length > size - at - 12) break;
        const uint64_t end = at + 12 + length;
        if (Unused(head + 4)) {
            leftOut += 12 + length;
        } else {
            keep(at, end);
        }
        at = end;
        if (std::memcmp(head + 4, "IEND", 4) == 0) break;
    }
    keep(at, size);
}

}  // namespace

std::vector<FileSpan> PngSpansForDecoder(ByteSource& bytes) {
    std::vector<FileSpan> spans;
    auto keep = [&](uint64_t from, uint64_t to) {
        if (from == to) return;
        if (!spans.empty() && spans.back().offset + spans.back().length == from) {
            spans.back().length += to - from;
        } else {
            spans.push_back({from, to - from});
        }
    };
    uint64_t leftOut = 0;
    uint64_t chunksLeft = UINT64_MAX;
    WalkPng(bytes, 0, keep, leftOut, chunksLeft);
    return spans;
}

uint64_t IconPngUnusedBytes(ByteSource& bytes) {
    uint8_t count[2];
    if (!bytes.ReadAt(4, count, 2)) return 0;
    uint64_t most = 0;
    // Entries may all point into one run of chunks: the walks together are bounded.
    uint64_t chunksLeft = kMaxIconPngChunks;
    for (uint32_t i = 0; i < (uint32_t(count[1]) << 8 | count[0]); ++i) {
        uint8_t offset[4];
        if (!bytes.ReadAt(6 + uint64_t(i) * 16 + 12, offset, 4)) break;
        const uint64_t at = uint64_t(offset[3]) << 24 | uint64_t(offset[2]) << 16 |
                            uint64_t(offset[1]) << 8 | offset[0];
        uint64_t leftOut = 0;
        WalkPng(
            bytes, at, [](uint64_t, uint64_t) {}, leftOut, chunksLeft);
        if (chunksLeft == 0) return UINT64_MAX;
        most = std::max(most, leftOut);
    }
    return most;
}

}  // namespace HalvotraWindows
