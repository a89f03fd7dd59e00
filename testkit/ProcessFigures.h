#pragma once
// Figures of this process that tests and benchmarks watch: its threads and its memory.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstddef>

#include "common/Handles.h"

namespace HalvotraWindows::Testing {

// The threads this process has now.
inline int ThreadCount() {
    const UniqueKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    int count = 0;
    for (BOOL more = Thread32First(snapshot.Get(), &entry); more;
         more = Thread32Next(snapshot.Get(), &entry)) {
        if (entry.th32OwnerProcessID == self) ++count;
    }
    return count;
}

inline PROCESS_MEMORY_COUNTERS MemoryCounters() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters;
}

inline double MiB(size_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

inline double WorkingSetMiB() {
    return MiB(MemoryCounters().WorkingSetSize);
}

// The highest working set since the process started.
inline double PeakWorkingSetMiB() {
    return MiB(MemoryCounters().PeakWorkingSetSize);
}

}  // namespace HalvotraWindows::Testing
