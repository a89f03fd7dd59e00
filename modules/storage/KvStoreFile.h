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
#include <string>
#include <string_view>
#include <unordered_map>

namespace HalvotraWindows {

// Keys and values are raw bytes (NUL and invalid UTF-8 included).
using KvEntries = std::unordered_map<std::string, std::string>;

inline constexpr std::string_view kKvMagic{"HKV1", 4};

// What the reader accepts; a store outside them is rejected whole, so nothing may write one.
struct KvLimits {
    uint64_t maxEntries = 10'000'000;
    uint64_t maxFieldBytes = 100'000'000;  // any one key or value
};

// The file name of a store: letters, digits, '-', '.' and '_' stay, ':' becomes '~', every
// other byte becomes '_', then ".hkv". Distinct names may give the same file ("a:b", "a~b").
std::string KvFileName(std::string_view storeName);

// Whether a store can be written in a form the reader accepts.
bool KvStoreFitsLimits(const KvEntries& entries, const KvLimits& limits = {});

// Where the reader takes its bytes from.
class KvByteSource {
public:
    virtual ~KvByteSource() = default;
    // Fills exactly size bytes; false on a short read or an error.
    virtual bool ReadExact(char* destination, size_t size) = 0;
    // An upper bound of the bytes still to come, used to refuse lengths past the end before
    // allocating for them.
    virtual uint64_t Remaining() const = 0;
};

// Where the writer puts its bytes.
class KvByteSink {
public:
    virtual ~KvByteSink() = default;
    virtual bool Write(const char* data, size_t size) = 0;
};

// Reads a whole store into the (empty) map. Returns false for anything but a complete valid
// store; the map may then hold part of it and must be thrown away. Of two records with the same
// key the first wins. Never allocates for a length the source cannot hold.
bool DecodeKvStore(KvByteSource& source, KvEntries& entries, const KvLimits& limits = {});
bool DecodeKvStore(std::string_view bytes, KvEntries& entries, const KvLimits& limits = {});

// Writes a store; false when a write fails or the store does not fit the limits (checked before
// the first byte goes out).
bool EncodeKvStore(const KvEntries& entries, KvByteSink& sink, const KvLimits& limits = {});
// The whole encoding in memory; empty when the store does not fit the limits.
std::string EncodeKvStore(const KvEntries& entries, const KvLimits& limits = {});

}  // namespace HalvotraWindows
