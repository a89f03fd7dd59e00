#pragma once
// The key-value store file: its name rule and its byte layout. No Windows header, so the rules can
// be compiled and checked anywhere; the file handling lives in KvStoreIo.
//
// Layout (all integers unsigned 32-bit little-endian, nothing between fields):
//   "HKV1", entry count N, then N records of
//   key length K, K key bytes, value length V, V value bytes.
// Bytes after the N-th record are ignored.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace HalvotraWindows {

// Keys and values are raw bytes (NUL and invalid UTF-8 included).
using KvEntries = std::unordered_map<std::string, std::string>;

inline constexpr std::string_view kKvMagic{"HKV1", 4};
inline constexpr size_t kKvHeaderBytes = 8;

// What the reader accepts; a store outside them is rejected whole, so nothing may write one.
struct KvLimits {
    uint64_t maxEntries = 10'000'000;
    uint64_t maxFieldBytes = 100'000'000;  // any one key or value
};

// A file name may have 255 characters. The longest suffix put after a store's file name is that
// of the copy of an unreadable file kept beside it (".unreadable-99"), so store file names stay
// within 255 - 14.
inline constexpr size_t kKvMaxFileNameChars = 241;

// The file name of a store. Every store name has a file of its own, also where Windows ignores
// letter case, and names that the original byte-for-byte rule told apart keep that rule's name:
//
// - A plain name, made only of 'a' to 'z', '0' to '9', '-', '.', '_' and ':', of at most
//   kKvMaxFileNameChars - 4 bytes: the name with ':' turned into '~', then ".hkv" ("settings" ->
//   "settings.hkv", "user:42" -> "user~42.hkv", "" -> ".hkv"). Of the names the byte-for-byte
//   rule put in one file, only the plain one still gives that file, so it reads the file from
//   before as it is.
// - Any other name is escaped: the bytes a plain name may have stay (':' still becomes '~'),
//   every other byte becomes '%' and its two lowercase hex digits ("a/b" -> "a%2fb.hkv",
//   "Settings" -> "%53ettings.hkv"). A '%' marks the name as escaped. An escaped name does not
//   read the file of the byte-for-byte rule where another name (here "a_b" or "settings") may
//   equally have written it, and that plain name keeps it; only a name whose escaped bytes are
//   all capitals reads its own one (KvLegacyFileName).
// - An escaped name too long for a file name keeps its first escaped characters and ends in
//   "%%" and 16 hex digits of a 64-bit hash of the exact name, kKvMaxFileNameChars in all.
//
// File names hold no capital letter, and the escaping can be undone, so distinct names give file
// names that differ also when letter case is ignored; only two names too long to escape can meet,
// when their hashes are equal.
std::string KvFileName(std::string_view storeName);

// The file the byte-for-byte rule gave a name that holds capital letters, which that rule copied
// and the escaping now does not. Files were written under it, so the store reads that file while
// it has none of its own. Given only where the name is otherwise plain and the file took its name
// byte for byte: the name with ':' turned into '~', then ".hkv" ("userSettings" ->
// "userSettings.hkv", "Mode:Dark" -> "Mode~Dark.hkv"). Nothing for a plain name (its file is
// still its own), for a name with any other byte (the rule wrote "a/B", "a B" and "a_B" alike to
// "a_B.hkv", which "a_B" alone maps byte for byte) and for a name longer than kKvMaxFileNameChars
// - 4 bytes (the rule cut it and hashed it without regard to letter case).
std::optional<std::string> KvLegacyFileName(std::string_view storeName);

// Which file a file name names: file names that differ only in letter case name the same file on
// Windows.
std::string KvFileIdentity(std::string_view fileName);

inline uint32_t LoadKvU32(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

inline void StoreKvU32(char* out, uint32_t value) {
    out[0] = static_cast<char>(value & 0xFF);
    out[1] = static_cast<char>((value >> 8) & 0xFF);
    out[2] = static_cast<char>((value >> 16) & 0xFF);
    out[3] = static_cast<char>((value >> 24) & 0xFF);
}

// One record of a store that is known to be well formed, as it lies in memory.
struct KvRecordView {
    std::string_view key;
    std::string_view value;
    size_t bytes = 0;  // the whole record: 8 + K + V
};

inline KvRecordView ViewKvRecord(const char* record) {
    const uint32_t keyLength = LoadKvU32(record);
    const char* value = record + 4 + keyLength;
    const uint32_t valueLength = LoadKvU32(value);
    return {{record + 4, keyLength}, {value + 4, valueLength}, 8u + keyLength + valueLength};
}

// Walks a whole store file held in memory: onRecord(record, key, value) for each of the N records
// in file order, where record points at the record's first byte. Returns false for anything but a
// complete valid store (records before the damage may have been visited); count is N once the
// header was read.
template <typename OnRecord>
bool ForEachKvRecord(std::string_view bytes, const KvLimits& limits, uint32_t& count,
                     OnRecord&& onRecord) {
    count = 0;
    if (bytes.size() < kKvHeaderBytes || bytes.substr(0, 4) != kKvMagic) return false;
    const uint32_t declared = LoadKvU32(bytes.data() + 4);
    if (declared > limits.maxEntries) return false;
    count = declared;
    const char* const data = bytes.data();
    const size_t end = bytes.size();
    size_t at = kKvHeaderBytes;
    for (uint32_t i = 0; i < declared; ++i) {
        const size_t record = at;
        if (end - at < 4) return false;
        const uint32_t keyLength = LoadKvU32(data + at);
        at += 4;
        if (keyLength > limits.maxFieldBytes || keyLength > end - at) return false;
        const size_t key = at;
        at += keyLength;
        if (end - at < 4) return false;
        const uint32_t valueLength = LoadKvU32(data + at);
        at += 4;
        if (valueLength > limits.maxFieldBytes || valueLength > end - at) return false;
        onRecord(data + record, std::string_view(data + key, keyLength),
                 std::string_view(data + at, valueLength));
        at += valueLength;
    }
    return true;
}

// Reads a whole store into the (empty) map. Returns false for anything but a complete valid
// store; the map may then hold part of it and must be thrown away. Of two records with the same
// key the first wins.
bool DecodeKvStore(std::string_view bytes, KvEntries& entries, const KvLimits& limits = {});

// Whether a store can be written in a form the reader accepts.
bool KvStoreFitsLimits(const KvEntries& entries, const KvLimits& limits = {});

// The whole encoding in memory; empty when the store does not fit the limits.
std::string EncodeKvStore(const KvEntries& entries, const KvLimits& limits = {});

}  // namespace HalvotraWindows
