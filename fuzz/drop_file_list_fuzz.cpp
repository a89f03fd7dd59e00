// The file list of a drop on hostile blocks: nothing is read outside the block (it is its own
// allocation, so the sanitizer sees any overread), every path is non-empty and free of NUL, and a
// block written from paths, wide or narrow, gives back exactly those paths whatever the header's
// other fields, the bytes before the list and the bytes after its closing entry hold. Cut anywhere
// before the end of that closing entry, it gives no path at all.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzText.h"
#include "host/DropFileList.h"

using namespace HalvotraWindows;
using namespace HalvotraWindows::Fuzzing;

namespace {

// Stands in for the ANSI code page: Latin-1, except that an entry starting with 0x01 cannot be
// converted.
std::wstring Latin1(std::string_view entry) {
    if (!entry.empty() && entry[0] == '\x01') return {};
    return WidenBytes(entry);
}

std::vector<std::wstring> Read(const std::string& block, size_t size) {
    // An allocation of exactly the bytes read, so that reading past them is caught.
    const std::vector<unsigned char> bytes(block.begin(), block.begin() + size);
    return ReadDropFileList(bytes.data(), bytes.size(), Latin1);
}

void Append32(std::string& block, uint32_t value) {
    for (int i = 0; i < 4; ++i) block += static_cast<char>(value >> (8 * i));
}

void CheckWrittenList(FuzzedDataProvider& input) {
    const bool wide = input.ConsumeBool();
    const size_t padding = input.ConsumeIntegralInRange<size_t>(0, 6);
    std::string block;
    Append32(block, static_cast<uint32_t>(kDropFilesHeaderBytes + padding));
    for (int i = 0; i < 3; ++i) Append32(block, input.ConsumeIntegral<uint32_t>());  // pt, fNC
    Append32(block, wide ? input.ConsumeIntegralInRange<uint32_t>(1, UINT32_MAX) : 0);
    block += input.ConsumeBytesAsString(padding);
    block.resize(kDropFilesHeaderBytes + padding, '\xAA');

    std::vector<std::wstring> expected;
    for (int n = input.ConsumeIntegralInRange<int>(0, 6); n > 0; --n) {
        const size_t length = input.ConsumeIntegralInRange<size_t>(1, 10);
        if (wide) {
            std::wstring path;
            for (size_t i = 0; i < length; ++i) {
                const auto unit = input.ConsumeIntegralInRange<uint16_t>(1, 0xFFFF);
                path += static_cast<wchar_t>(unit);
                block += static_cast<char>(unit & 0xFF);
                block += static_cast<char>(unit >> 8);
            }
            block.append(2, '\0');
            expected.push_back(path);
        } else {
            std::string path;
            for (size_t i = 0; i < length; ++i)
                path += static_cast<char>(input.ConsumeIntegralInRange<uint8_t>(1, 0xFF));
            block += path + '\0';
            if (!Latin1(path).empty()) expected.push_back(Latin1(path));
        }
    }
    block.append(wide ? 2 : 1, '\0');
    const size_t closed = block.size();
    block += input.ConsumeRandomLengthString(16);  // what lies after the list is never read

    HALVOTRA_FUZZ_CHECK(Read(block, block.size()) == expected);
    HALVOTRA_FUZZ_CHECK(Read(block, closed) == expected);
    HALVOTRA_FUZZ_CHECK(Read(block, input.ConsumeIntegralInRange<size_t>(0, closed - 1)).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string block(reinterpret_cast<const char*>(data), size);
    const std::vector<std::wstring> paths = Read(block, size);
    // Each path takes at least one unit and its NUL, and the list its closing one, all from the
    // list's start on (which may lie anywhere in the block, even in the header).
    if (!paths.empty()) {
        const size_t start = data[0] | data[1] << 8 | data[2] << 16 | size_t{data[3]} << 24;
        const size_t unit = (data[16] | data[17] | data[18] | data[19]) ? 2 : 1;
        HALVOTRA_FUZZ_CHECK(start + paths.size() * 2 * unit + unit <= size);
    }
    for (const std::wstring& path : paths) {
        HALVOTRA_FUZZ_CHECK(!path.empty() && path.find(L'\0') == std::wstring::npos);
        for (wchar_t c : path) HALVOTRA_FUZZ_CHECK(c >= 0 && c <= 0xFFFF);
    }

    FuzzedDataProvider input(data, size);
    CheckWrittenList(input);
    return 0;
}
