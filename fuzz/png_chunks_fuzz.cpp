// The PNG view on hostile files: it ends, and what the decoder is given is a part of the file in
// order: spans inside it, rising, never touching (touching spans are one), and an icon's left-out
// bytes are no more than the file holds (or the mark of too many chunks).
#include "codecs/PngChunks.h"

#include "fuzz/FuzzText.h"

using namespace HalvotraWindows;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryBytes bytes(data, size);
    uint64_t end = 0;
    bool first = true;
    for (const FileSpan& span : PngSpansForDecoder(bytes)) {
        HALVOTRA_FUZZ_CHECK(span.length > 0);
        HALVOTRA_FUZZ_CHECK(first ? span.offset >= end : span.offset > end);
        HALVOTRA_FUZZ_CHECK(span.offset <= size && span.length <= size - span.offset);
        end = span.offset + span.length;
        first = false;
    }
    const uint64_t unused = IconPngUnusedBytes(bytes);
    HALVOTRA_FUZZ_CHECK(unused <= size || unused == UINT64_MAX);
    return 0;
}
