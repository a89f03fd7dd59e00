#pragma once
// Turns fuzzer bytes into the text kinds the rules take. UTF-16 text is built from byte pairs, so
// unpaired surrogates and NUL arrive as readily as anything else.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace HalvotraWindows::Fuzzing {

inline std::string_view AsBytes(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline std::wstring AsUtf16Units(const uint8_t* data, size_t size) {
    std::wstring text;
    text.reserve(size / 2);
    for (size_t i = 0; i + 1 < size; i += 2) {
        text.push_back(static_cast<wchar_t>(data[i] | data[i + 1] << 8));
    }
    return text;
}

// Fails the run with a message libFuzzer shows, when a property does not hold.
#define HALVOTRA_FUZZ_CHECK(condition)                                                         \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            __builtin_printf("property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            __builtin_trap();                                                                  \
        }                                                                                      \
    } while (0)

}  // namespace HalvotraWindows::Fuzzing
