#pragma once
// What the benchmark programs report alongside their figures.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/Handles.h"

namespace HalvotraWindows::Bench {

// Seconds on a steady clock, for timing spans.
inline double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The middle value, or the mean of the two middle values of an even count; 0 for none.
inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The Linux host's load averages over 1, 5 and 15 minutes, read through Wine's drive of the root
// folder; "unknown" where there is no such file.
inline std::string LoadAverage() {
    const UniqueFileHandle file(CreateFileW(L"Z:\\proc\\loadavg", GENERIC_READ, FILE_SHARE_READ,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
    char text[128] = {};
    DWORD read = 0;
    if (file) ReadFile(file.Get(), text, sizeof text - 1, &read, nullptr);
    std::string line(text, read);
    if (const size_t end = line.find(' ', line.find(' ', line.find(' ') + 1) + 1);
        end != std::string::npos) {
        line.resize(end);
    }
    return line.empty() ? "unknown" : line;
}

}  // namespace HalvotraWindows::Bench
