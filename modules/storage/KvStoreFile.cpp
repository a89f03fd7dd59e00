#include "modules/storage/KvStoreFile.h"

#include <algorithm>

namespace HalvotraWindows {

namespace {

bool IsKeptInFileName(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_';
}

void StoreU32(char* out, uint32_t value) {
    out[0] = static_cast<char>(value & 0xFF);
    out[1] = static_cast<char>((value >> 8) & 0xFF);
    out[2] = static_cast<char>((value >> 16) & 0xFF);
    out[3] = static_cast<char>((value >> 24) & 0xFF);
}

bool ReadU32(KvByteSource& source, uint32_t& value) {
    unsigned char bytes[4];
    if (!source.ReadExact(reinterpret_cast<char*>(bytes), 4)) return false;
    value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
            (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return true;
}

// Reads one length-prefixed field. A length over the limit or past the end of the source fails
// before anything is allocated for it.
bool ReadField(KvByteSource& source, std::string& field, const KvLimits& limits) {
    uint32_t length = 0;
    if (!ReadU32(source, length)) return false;
    if (length > limits.maxFieldBytes || length > source.Remaining()) return false;
    field.resize(length);
    return length == 0 || source.ReadExact(field.data(), length);
}

class StringSource final : public KvByteSource {
public:
    explicit StringSource(std::string_view bytes) : m_bytes(bytes) {}
    bool ReadExact(char* destination, size_t size) override {
        if (size > m_bytes.size()) return false;
        std::copy_n(m_bytes.data(), size, destination);
        m_bytes.remove_prefix(size);
        return true;
    }
    uint64_t Remaining() const override { return m_bytes.size(); }

private:
    std::string_view m_bytes;
};

class StringSink final : public KvByteSink {
public:
    explicit StringSink(std::string& out) : m_out(out) {}
    bool Write(const char* data, size_t size) override {
        m_out.append(data, size);
        return true;
    }

private:
    std::string& m_out;
};

}  // namespace

std::string KvFileName(std::string_view storeName) {
    std::string name;
    name.reserve(storeName.size() + 4);
    for (const char c : storeName) {
        const auto byte = static_cast<unsigned char>(c);
        name.push_back(IsKeptInFileName(byte) ? c : byte == ':' ? '~' : '_');
    }
    name.append(".hkv");
    return name;
}

bool KvStoreFitsLimits(const KvEntries& entries, const KvLimits& limits) {
    // The counts and lengths are written as 32-bit numbers whatever the limits say.
    const uint64_t maxField = std::min<uint64_t>(limits.maxFieldBytes, UINT32_MAX);
    if (entries.size() > std::min<uint64_t>(limits.maxEntries, UINT32_MAX)) return false;
    return std::all_of(entries.begin(), entries.end(), [maxField](const auto& entry) {
        return entry.first.size() <= maxField && entry.second.size() <= maxField;
    });
}

bool DecodeKvStore(KvByteSource& source, KvEntries& entries, const KvLimits& limits) {
    char magic[4];
    if (!source.ReadExact(magic, 4) || std::string_view(magic, 4) != kKvMagic) return false;
    uint32_t count = 0;
    if (!ReadU32(source, count) || count > limits.maxEntries) return false;
    // Every record takes at least eight bytes, so a damaged count cannot reserve more than the
    // source could fill.
    entries.reserve(static_cast<size_t>(std::min<uint64_t>(count, source.Remaining() / 8)));
    for (uint32_t i = 0; i < count; ++i) {
        std::string key;
        std::string value;
        if (!ReadField(source, key, limits) || !ReadField(source, value, limits)) return false;
        entries.try_emplace(std::move(key), std::move(value));
    }
    return true;
}

bool DecodeKvStore(std::string_view bytes, KvEntries& entries, const KvLimits& limits) {
    StringSource source(bytes);
    return DecodeKvStore(source, entries, limits);
}

bool EncodeKvStore(const KvEntries& entries, KvByteSink& sink, const KvLimits& limits) {
    if (!KvStoreFitsLimits(entries, limits)) return false;
    char header[8];
    std::copy_n(kKvMagic.data(), 4, header);
    StoreU32(header + 4, static_cast<uint32_t>(entries.size()));
    if (!sink.Write(header, sizeof header)) return false;
    char length[4];
    for (const auto& [key, value] : entries) {
        StoreU32(length, static_cast<uint32_t>(key.size()));
        if (!sink.Write(length, 4) || !sink.Write(key.data(), key.size())) return false;
        StoreU32(length, static_cast<uint32_t>(value.size()));
        if (!sink.Write(length, 4) || !sink.Write(value.data(), value.size())) return false;
    }
    return true;
}

std::string EncodeKvStore(const KvEntries& entries, const KvLimits& limits) {
    std::string out;
    StringSink sink(out);
    if (!EncodeKvStore(entries, sink, limits)) out.clear();
    return out;
}

}  // namespace HalvotraWindows
