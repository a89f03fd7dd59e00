#include "host/DropFileList.h"

#include <cstdint>
#include <utility>

namespace HalvotraWindows {

namespace {

uint32_t ReadLittleEndian32(const unsigned char* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

}  // namespace

// DragQueryFileW walks the list from its start for every index, which freezes the window for
// seconds on a drop of tens of thousands of files; it also trusts the block.
std::vector<std::wstring> ReadDropFileList(const void* block, size_t size,
                                           AnsiEntryDecoder fromAnsi) {
    std::vector<std::wstring> paths;
    if (size < kDropFilesHeaderBytes) return paths;
    const auto* bytes = static_cast<const unsigned char*>(block);
    const uint32_t listStart = ReadLittleEndian32(bytes);
    const bool wideList = ReadLittleEndian32(bytes + 16) != 0;
    if (listStart >= size) return paths;
    const size_t unit = wideList ? 2 : 1;
    size_t entryStart = listStart;
    for (size_t at = listStart; at + unit <= size; at += unit) {
        const bool nul = unit == 1 ? bytes[at] == 0 : (bytes[at] | bytes[at + 1]) == 0;
        if (!nul) continue;
        if (at == entryStart) return paths;  // the closing empty entry
        const size_t length = (at - entryStart) / unit;
        std::wstring path;
        if (wideList) {
            path.resize(length);
            for (size_t i = 0; i < length; ++i) {
                const unsigned char* pair = bytes + entryStart + 2 * i;
                path[i] = static_cast<wchar_t>(pair[0] | pair[1] << 8);
            }
        } else {
            path = fromAnsi({reinterpret_cast<const char*>(bytes + entryStart), length});
        }
        if (!path.empty()) paths.push_back(std::move(path));
        entryStart = at + unit;
    }
    paths.clear();
    return paths;
}

}  // namespace HalvotraWindows
