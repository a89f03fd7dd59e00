#pragma once
// The file list of a drop (the CF_HDROP block), read from its bytes. No Windows header: the block
// comes from another program, so its reader is a pure rule the fuzzers can reach.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace HalvotraWindows {

// The block's header: the list's offset (4 bytes), a point (8), a non-client flag (4) and the
// wide flag (4), little-endian, as the system lays it out.
inline constexpr size_t kDropFilesHeaderBytes = 20;

// Converts one entry of a narrow list to UTF-16 (the system reads it in the ANSI code page); an
// empty result drops the entry.
using AnsiEntryDecoder = std::wstring (*)(std::string_view entry);

// The paths of a file list in one pass: each entry ends with NUL (one UTF-16 unit in a wide list,
// one byte in a narrow one) and an empty entry closes the list. Nothing is read outside the
// block: a list that does not close inside it gives no path at all. Entries whose conversion is
// empty are left out.
std::vector<std::wstring> ReadDropFileList(const void* block, size_t size,
                                           AnsiEntryDecoder fromAnsi);

}  // namespace HalvotraWindows
