#pragma once
// Turns fuzzer bytes into the text kinds the rules take. UTF-16 text is built from byte pairs, so
// unpaired surrogates and NUL arrive as readily as anything else. Units are kept one to a wchar_t
// whatever its width, so the rules see the same units natively as on Windows.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// Up to maxUnits UTF-16 units, each any of the 65536.
inline std::wstring ConsumeUtf16Units(FuzzedDataProvider& input, size_t maxUnits) {
    std::wstring text(input.ConsumeIntegralInRange<size_t>(0, maxUnits), L'\0');
    for (wchar_t& unit : text) unit = static_cast<wchar_t>(input.ConsumeIntegral<uint16_t>());
    return text;
}

// The text with each ASCII small letter made capital or not, as the fuzzer chooses.
inline std::wstring WithCaseFlips(FuzzedDataProvider& input, std::wstring_view text) {
    std::wstring flipped(text);
    for (wchar_t& c : flipped) {
        if (c >= L'a' && c <= L'z' && input.ConsumeBool())
            c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return flipped;
}

// Each byte as the unit of the same value (Latin-1).
inline std::wstring WidenBytes(std::string_view bytes) {
    std::wstring text(bytes.size(), L'\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
    return text;
}

inline bool IsHighSurrogate(wchar_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
inline bool IsLowSurrogate(wchar_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The units with each unpaired surrogate as U+FFFD: what a conversion to UTF-8 and back gives.
inline std::wstring WithSurrogatesRepaired(std::wstring_view units) {
    std::wstring text(units);
    for (size_t i = 0; i < text.size(); ++i) {
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            ++i;
        } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
            text[i] = 0xFFFD;
        }
    }
    return text;
}

inline bool IsWellFormedUtf16(std::wstring_view text) {
    return WithSurrogatesRepaired(text) == text;
}

// Fails the run when a property does not hold. The message goes to stderr, which is unbuffered:
// text left in stdout's buffer is lost when the trap ends the process.
#define HALVOTRA_FUZZ_CHECK(condition)                                                             \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            __builtin_trap();                                                                      \
        }                                                                                          \
    } while (0)

}  // namespace HalvotraWindows::Fuzzing
