/*
 * Maps store names to file names and turns whole stores into and out of the file's byte layout.
 * KvFileName escapes a name byte by byte into a stem with no capital letters, cutting and hashing
 * one that grows too long. KvLegacyFileName gives the older spelling only to names whose sole
 * non-plain bytes are capitals. DecodeKvStore fills a map through ForEachKvRecord, and
 * EncodeKvStore checks KvStoreFitsLimits before writing the header and records.
 */
#include "modules/storage/keyvalue/KvStoreFile.h"

#include <algorithm>

namespace HalvotraWindows {

namespace {

// What a plain name may hold.
bool IsPlainByte(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' ||
           byte == '.' || byte == '_' || byte == ':';
}

constexpr std::string_view kExtension = ".hkv";
// With a 241-character limit and the 4-byte ".hkv", a stem holds at most 237 characters.
constexpr size_t kMaxStem = kKvMaxFileNameChars - kExtension.size();
constexpr char kHexDigits[] = "0123456789abcdef";

// FNV-1a: fixed for good, since it becomes part of file names.
uint64_t FileNameHash(std::string_view text) {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// The 32-bit casts do not wrap here: the only caller, EncodeKvStore, first checks every length
// against UINT32_MAX.
void AppendRecord(std::string& out, std::string_view key, std::string_view value) {
    char length[4];
    StoreKvU32(length, static_cast<uint32_t>(key.size()));
    out.append(length, 4).append(key);
    StoreKvU32(length, static_cast<uint32_t>(value.size()));
    out.append(length, 4).append(value);
}

}  // namespace

std::string KvFileName(std::string_view storeName) {
    const bool plain =
        storeName.size() <= kMaxStem && std::all_of(storeName.begin(), storeName.end(), [](char c) {
            return IsPlainByte(static_cast<unsigned char>(c));
        });
    std::string name;
    // A plain name needs one character per byte and an escaped one at most three, capped at
    // kMaxStem because a longer name is cut anyway; "a/b" reserves min(9, 237) + 4 = 13.
    name.reserve(std::min(storeName.size() * (plain ? 1 : 3), kMaxStem) + kExtension.size());
    for (const char c : storeName) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == ':') {
            name.push_back('~');
        } else if (IsPlainByte(byte)) {
            name.push_back(c);
        } else {
            name.push_back('%');
            name.push_back(kHexDigits[byte >> 4]);
            name.push_back(kHexDigits[byte & 15]);
        }
        // One escape can push the name up to two characters past kMaxStem before the loop stops;
        // the cut below removes them.
        if (name.size() > kMaxStem) break;  // only the first characters of a long name are kept
    }
    // Also reached by a plain name over 237 bytes. For a long name: cut to 237 - 18 = 219
    // characters, then "%%" and 16 digits, so 237 characters plus ".hkv" make 241.
    if (name.size() > kMaxStem) {
        const uint64_t hash = FileNameHash(storeName);
        constexpr size_t kHashChars = 2 + 16;
        name.resize(kMaxStem - kHashChars);
        name.append("%%");
        // The hash's digits are written most significant first.
        for (int shift = 60; shift >= 0; shift -= 4)
            name.push_back(kHexDigits[(hash >> shift) & 15]);
    }
    name.append(kExtension);
    return name;
}

std::optional<std::string> KvLegacyFileName(std::string_view storeName) {
    bool capital = false;
    for (const char c : storeName) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 'A' && byte <= 'Z') {
            capital = true;
        } else if (!IsPlainByte(byte)) {
            return std::nullopt;
        }
    }
    // A name with no capital is plain and keeps the file KvFileName gives it.
    if (!capital || storeName.size() > kMaxStem) return std::nullopt;
    std::string name(storeName);
    std::replace(name.begin(), name.end(), ':', '~');
    name.append(kExtension);
    return name;
}

std::string KvFileIdentity(std::string_view fileName) {
    std::string identity(fileName);
    for (char& c : identity) {
        // Only ASCII letters are lowered; other bytes are left as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return identity;
}

bool DecodeKvStore(std::string_view bytes, KvEntries& entries, const KvLimits& limits) {
    uint32_t count = 0;
    return ForEachKvRecord(bytes, limits, count,
                           [&](const char*, std::string_view key, std::string_view value) {
                               // try_emplace leaves an existing key untouched, so the first record
                               // with a key wins.
                               entries.try_emplace(std::string(key), value);
                           });
}

bool KvStoreFitsLimits(const KvEntries& entries, const KvLimits& limits) {
    // The counts and lengths are written as 32-bit numbers whatever the limits say.
    const uint64_t maxField = std::min<uint64_t>(limits.maxFieldBytes, UINT32_MAX);
    if (entries.size() > std::min<uint64_t>(limits.maxEntries, UINT32_MAX)) return false;
    return std::all_of(entries.begin(), entries.end(), [maxField](const auto& entry) {
        return entry.first.size() <= maxField && entry.second.size() <= maxField;
    });
}

std::string EncodeKvStore(const KvEntries& entries, const KvLimits& limits) {
    std::string out;
    // A valid encoding always has at least the 8 header bytes, so an empty result can only mean
    // the limits were exceeded.
    if (!KvStoreFitsLimits(entries, limits)) return out;
    out.append(kKvMagic);
    char count[4];
    StoreKvU32(count, static_cast<uint32_t>(entries.size()));
    out.append(count, 4);
    for (const auto& [key, value] : entries) AppendRecord(out, key, value);
    return out;
}

}  // namespace HalvotraWindows
