#include "codecs/PngChunks.h"

#include <cstring>

namespace HalvotraWindows {

namespace {

bool Unused(const uint8_t type[4]) {
    for (const char* name : {"tEXt", "zTXt", "iTXt", "iCCP"}) {
        if (std::memcmp(type, name, 4) == 0) return true;
    }
    return false;
}

}  // namespace

std::vector<FileSpan> PngSpansForDecoder(ByteSource& bytes) {
    const uint64_t size = bytes.Size();
    std::vector<FileSpan> spans;
    auto keep = [&](uint64_t from, uint64_t to) {
        if (from == to) return;
        if (!spans.empty() && spans.back().offset + spans.back().length == from) {
            spans.back().length += to - from;
        } else {
            spans.push_back({from, to - from});
        }
    };
    uint8_t signature[8];
    if (!bytes.ReadAt(0, signature, 8) || std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8) != 0) {
        keep(0, size);
        return spans;
    }
    keep(0, 8);
    uint64_t at = 8;
    while (at < size) {
        uint8_t head[8];
        if (size - at < 12 || !bytes.ReadAt(at, head, 8)) break;
        const uint64_t length =
            uint64_t(head[0]) << 24 | uint64_t(head[1]) << 16 | uint64_t(head[2]) << 8 | head[3];
        if (length > size - at - 12) break;
        const uint64_t end = at + 12 + length;
        if (!Unused(head + 4)) keep(at, end);
        at = end;
        if (std::memcmp(head + 4, "IEND", 4) == 0) break;
    }
    keep(at, size);
    return spans;
}

}  // namespace HalvotraWindows
