// The store file-name rule on any two names, often near one another (letter case, bytes that the
// byte-for-byte rule turned into '_' or '~'): each gives a file name of safe characters that fits
// a file name, a name short enough to escape can be read back from its file name, two distinct
// names never give file names that Windows takes for one, and the earlier rule's file that a name
// with capitals reads is its own.
#include <algorithm>
#include <optional>

#include "fuzz/FuzzText.h"
#include "modules/storage/keyvalue/KvStoreFile.h"

using namespace HalvotraWindows;
using namespace HalvotraWindows::Fuzzing;

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The store name a file name stands for; false for a file name that holds a hash.
bool NameOfFile(std::string_view file, std::string& name) {
    std::string_view stem = file.substr(0, file.size() - 4);
    name.clear();
    for (size_t i = 0; i < stem.size(); ++i) {
        if (stem[i] == '~') {
            name.push_back(':');
        } else if (stem[i] != '%') {
            name.push_back(stem[i]);
        } else {
            if (i + 2 >= stem.size()) return false;
            const int high = HexValue(stem[i + 1]);
            const int low = HexValue(stem[i + 2]);
            if (high < 0 || low < 0) return false;
            name.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        }
    }
    return true;
}

void CheckOne(const std::string& name) {
    const std::string file = KvFileName(name);
    HALVOTRA_FUZZ_CHECK(file.ends_with(".hkv") && file.size() <= kKvMaxFileNameChars);
    for (const char c : file) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' || c == '%';
        HALVOTRA_FUZZ_CHECK(safe);
    }
    std::string back;
    if (NameOfFile(file, back)) {
        HALVOTRA_FUZZ_CHECK(back == name);
    } else {
        // Only a name too long to escape holds a hash.
        HALVOTRA_FUZZ_CHECK(file.size() == kKvMaxFileNameChars && name.size() * 3 > 237);
    }
}

// The file of the byte-for-byte rule that a name with capitals reads while it has none of its
// own: that rule's name for it (letters of both cases, digits, '-', '.' and '_' copied, ':' as
// '~', every other byte as '_'), which gives the store name back, so no other name reads it, and
// which holds a capital, so it is no store's own file.
void CheckLegacy(const std::string& name) {
    const std::optional<std::string> legacy = KvLegacyFileName(name);
    if (!legacy) return;
    std::string byteForByte;
    for (const char c : name) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        byteForByte.push_back(kept ? c : c == ':' ? '~' : '_');
    }
    HALVOTRA_FUZZ_CHECK(*legacy == byteForByte + ".hkv");
    HALVOTRA_FUZZ_CHECK(legacy->size() <= kKvMaxFileNameChars);
    std::string back = legacy->substr(0, legacy->size() - 4);
    for (char& c : back) {
        if (c == '~') c = ':';
    }
    HALVOTRA_FUZZ_CHECK(back == name);
    HALVOTRA_FUZZ_CHECK(
        std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string first = input.ConsumeRandomLengthString(400);
    std::string second;
    switch (input.ConsumeIntegralInRange(0, 2)) {
        case 0:
            second = input.ConsumeRemainingBytesAsString();
            break;
        case 1:  // the same name in other letter case
            second = first;
            for (char& c : second) {
                if (c >= 'a' && c <= 'z' && input.ConsumeBool())
                    c = static_cast<char>(c - 'a' + 'A');
                else if (c >= 'A' && c <= 'Z' && input.ConsumeBool())
                    c = static_cast<char>(c - 'A' + 'a');
            }
            break;
        default:  // bytes the byte-for-byte rule wrote as '_' or '~'
            second = first;
            for (char& c : second) {
                const uint8_t pick = input.ConsumeIntegralInRange<uint8_t>(0, 4);
                if (pick == 1) c = '_';
                if (pick == 2) c = ':';
                if (pick == 3) c = '~';
                if (pick == 4) c = static_cast<char>(input.ConsumeIntegral<uint8_t>());
            }
            break;
    }
    CheckOne(first);
    CheckOne(second);
    CheckLegacy(first);
    CheckLegacy(second);
    if (first != second) {
        HALVOTRA_FUZZ_CHECK(KvFileIdentity(KvFileName(first)) !=
                            KvFileIdentity(KvFileName(second)));
    }
    return 0;
}
