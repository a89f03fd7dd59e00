#pragma once
// Writes a small valid .ico file (one 16x16 32-bit image) for tests that load icons.
#include <windows.h>

#include <cstdint>
#include <string>

#include "testkit/FileBytes.h"

namespace HalvotraWindows::Testing {

inline std::string MakeIconBytes(uint8_t r = 0x20, uint8_t g = 0x80, uint8_t b = 0xD0) {
    constexpr int kSize = 16;
    std::string out;
    auto u8 = [&](uint32_t v) { out.push_back(static_cast<char>(static_cast<uint8_t>(v))); };
    auto u16 = [&](uint32_t v) {
        u8(v & 0xFF);
        u8(v >> 8);
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    const uint32_t pixels = kSize * kSize * 4;
    const uint32_t mask = kSize * 4;  // 16 rows of 32 bits
    const uint32_t imageBytes = 40 + pixels + mask;
    u16(0), u16(1), u16(1);                               // ICONDIR: icon, one image
    u8(kSize), u8(kSize), u8(0), u8(0), u16(1), u16(32);  // ICONDIRENTRY
    u32(imageBytes), u32(6 + 16);
    u32(40), u32(kSize), u32(kSize * 2), u16(1), u16(32);  // BITMAPINFOHEADER (XOR + AND)
    u32(0), u32(pixels + mask), u32(0), u32(0), u32(0), u32(0);
    for (int i = 0; i < kSize * kSize; ++i) u8(b), u8(g), u8(r), u8(0xFF);
    for (uint32_t i = 0; i < mask; ++i) u8(0);
    return out;
}

inline std::wstring TempPath(const std::wstring& name) {
    wchar_t dir[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, dir);
    return std::wstring(dir) + name;
}

}  // namespace HalvotraWindows::Testing
