#pragma once
// The parts of a PNG file that a decoder is given. Decoders inflate text chunks (zTXt, iTXt) and
// colour profiles (iCCP) whole when they open a file, to keep as metadata: a chunk of a few
// megabytes can inflate to gigabytes, beside pixels that the decoding budget admitted. The
// program uses no text and does no colour management, so the decoder reads the file without
// those chunks. Pure functions; no Windows header.
#include <cstdint>
#include <vector>

#include "codecs/ImageHeader.h"

namespace HalvotraWindows {

// A run of a file's bytes.
struct FileSpan {
    uint64_t offset = 0;
    uint64_t length = 0;
    bool operator==(const FileSpan&) const = default;
};

// The spans of the PNG file at the start of bytes that make up what its decoder reads, in file
// order and merged where they touch: every chunk, each whole with its CRC, but tEXt, zTXt, iTXt
// and iCCP. Where the chunks stop making sense (a length past the end of the file) the rest is
// kept as it is, for the decoder to refuse. A file that is no PNG is kept whole.
std::vector<FileSpan> PngSpansForDecoder(ByteSource& bytes);

// An icon keeps its PNG images whole inside, at offsets its directory gives, where a view cannot
// leave chunks out; its decoder hands each to a PNG decoder. The most bytes that the chunks
// PngSpansForDecoder would leave out take in any one of them (0 when none holds such chunks);
// UINT64_MAX when the icon's PNGs hold more than kMaxIconPngChunks chunks together.
uint64_t IconPngUnusedBytes(ByteSource& bytes);

// The most chunks walked in all the PNGs of one icon: a PNG image holds a handful, and an icon
// a few images.
constexpr uint64_t kMaxIconPngChunks = 65536;

// The most bytes of such chunks an icon's PNG may carry: deflate inflates at most about 1032
// times, so 64 KiB cannot grow past about 64 MiB. Colour profiles compress to a few KiB and
// icons carry little text.
constexpr uint64_t kMaxIconPngUnusedBytes = 64 * 1024;

}  // namespace HalvotraWindows
