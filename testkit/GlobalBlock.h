#pragma once
// Global memory blocks holding given bytes, as a drag source or a clipboard writer hands them
// over.
#include <windows.h>

#include <cstring>
#include <string_view>

#include "common/Handles.h"

namespace HalvotraWindows::Testing {

// A movable block holding a copy of the bytes; null when none can be had. The caller owns it, or
// hands it to the system.
inline HGLOBAL GlobalBlockOf(const void* bytes, size_t size) {
    UniqueGlobalMemory block(GlobalAlloc(GMEM_MOVEABLE, size));
    if (!block) return nullptr;
    if (size > 0) {
        const UniqueGlobalLock data = ScopedGlobalLock(block.Get());
        if (!data) return nullptr;
        std::memcpy(data.Get(), bytes, size);
    }
    return block.Release();
}

inline HGLOBAL GlobalBlockOf(std::string_view bytes) {
    return GlobalBlockOf(bytes.data(), bytes.size());
}

}  // namespace HalvotraWindows::Testing
