#include "modules/storage/keyvalue/KvStore.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace HalvotraWindows {

namespace {

using Shard = KvStore::Shard;
using ShardPtr = KvStore::ShardPtr;
using ShardTable = KvStore::ShardTable;
using Slot = KvStore::Slot;
using OwnedRecord = KvStore::OwnedRecord;

constexpr size_t kMinSlots = 8;

uint64_t HashKey(std::string_view key) {
    return std::hash<std::string_view>{}(key);
}

size_t ShardIndex(uint64_t hash) {
    return static_cast<size_t>(hash >> (64 - KvStore::kShardBits));
}

bool SlotHolds(const Slot& slot, uint64_t hash, std::string_view key) {
    return slot.hash == hash && ViewKvRecord(slot.record).key == key;
}

// The slot of key in a shard, or the empty slot where it would go.
size_t Probe(const Shard& shard, uint64_t hash, std::string_view key, bool& present) {
    const size_t mask = shard.slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = shard.slots[i];
        if (!slot.record) {
            present = false;
            return i;
        }
        if (SlotHolds(slot, hash, key)) {
            present = true;
            return i;
        }
    }
}

void PlaceInto(std::vector<Slot>& slots, const Slot& entry) {
    const size_t mask = slots.size() - 1;
    size_t i = entry.hash & mask;
    while (slots[i].record) i = (i + 1) & mask;
    slots[i] = entry;
}

size_t SlotsFor(size_t entries) {
    size_t slots = kMinSlots;
    while (slots * 3 < entries * 4) slots *= 2;
    return slots;
}

OwnedRecord MakeRecord(std::string_view key, std::string_view value) {
    auto record = std::make_unique_for_overwrite<char[]>(8 + key.size() + value.size());
    char* at = record.get();
    StoreKvU32(at, static_cast<uint32_t>(key.size()));
    std::memcpy(at + 4, key.data(), key.size());
    at += 4 + key.size();
    StoreKvU32(at, static_cast<uint32_t>(value.size()));
    std::memcpy(at + 4, value.data(), value.size());
    return record;
}

// Room for one more without a reallocation, growing geometrically.
template <typename T>
void ReserveOneMore(std::vector<T>& items) {
    if (items.size() == items.capacity()) items.reserve(std::max<size_t>(16, items.capacity() * 2));
}

bool InArena(const char* record, const char* arena, size_t size) {
    return arena && record >= arena && record < arena + size;
}

// A record the table made, taken back from the slot that held it.
OwnedRecord TakeRecord(const char* record) noexcept {
    return OwnedRecord(const_cast<char*>(record));
}

ShardPtr NewShard(uint64_t epoch) {
    auto shard = std::make_unique<Shard>();
    shard->epoch = epoch;
    return shard;
}

// Frees the shards and every record in them that does not lie in the arena.
void FreeShards(ShardTable& shards, const char* arena, size_t arenaSize) noexcept {
    for (ShardPtr& shard : shards) {
        if (!shard) continue;
        for (const Slot& slot : shard->slots) {
            if (slot.record && !InArena(slot.record, arena, arenaSize)) TakeRecord(slot.record);
        }
        shard.reset();
    }
}

// The first eight bytes of the key from offset on, as a number that sorts as the bytes do.
uint64_t KeyPrefix(std::string_view key, size_t offset) {
    uint64_t prefix = 0;
    for (size_t i = 0; i < 8; ++i) {
        prefix <<= 8;
        if (offset + i < key.size()) prefix |= static_cast<unsigned char>(key[offset + i]);
    }
    return prefix;
}

}  // namespace

KvStore::Retired::Contents::~Contents() {
    FreeShards(shards, arena.get(), arenaSize);
}

bool KvStore::Retired::empty() const noexcept {
    return m_records.empty() && m_shards.empty() && m_arenas.empty() && m_contents.empty();
}

bool KvStore::Retired::FreeSome(size_t& budget, Retired& bulk) noexcept {
    for (; budget > 0 && !m_records.empty(); --budget) m_records.pop_back();
    for (; budget > 0 && !m_shards.empty(); --budget) m_shards.pop_back();
    try {
        for (auto& arena : m_arenas) bulk.m_arenas.push_back(std::move(arena));
        m_arenas.clear();
        for (auto& contents : m_contents) bulk.m_contents.push_back(std::move(contents));
        m_contents.clear();
    } catch (...) {
        // No room to pass them on: they stay here and are freed with this.
    }
    return empty();
}

KvStore::~KvStore() {
    FreeAll();
}

void KvStore::FreeAll() noexcept {
    FreeShards(m_shards, m_arena.get(), m_arenaSize);
    m_arena.reset();
    m_arenaSize = 0;
    m_arenaLive = 0;
    m_count = 0;
}

bool KvStore::Load(std::unique_ptr<char[]> bytes, size_t size, const KvLimits& limits) {
    const std::string_view file(bytes.get(), size);
    // Sized once for the declared count (no more than the file can hold), so that a large store
    // is not rehashed on its way in.
    if (size >= kKvHeaderBytes && file.substr(0, 4) == kKvMagic &&
        LoadKvU32(bytes.get() + 4) <= limits.maxEntries) {
        const size_t declared = std::min<size_t>(LoadKvU32(bytes.get() + 4), size / 8);
        const size_t perShard = declared / kShardCount;
        if (perShard >= kMinSlots) {
            const size_t slots = SlotsFor(perShard + perShard / 8);
            for (ShardPtr& shard : m_shards) {
                shard = NewShard(m_epoch);
                shard->slots.resize(slots);
            }
        }
    }
    bool valid = false;
    try {
        uint32_t count = 0;
        valid = ForEachKvRecord(file, limits, count,
                                [this](const char* record, std::string_view key, std::string_view) {
                                    const uint64_t hash = HashKey(key);
                                    ShardPtr& shard = m_shards[ShardIndex(hash)];
                                    if (!shard) shard = NewShard(m_epoch);
                                    if (!shard->slots.empty()) {
                                        bool present = false;
                                        Probe(*shard, hash, key, present);
                                        if (present) return;  // the first record wins
                                    }
                                    Insert(*shard, hash, record);
                                    ++m_count;
                                });
    } catch (...) {
        FreeShards(m_shards, bytes.get(), size);
        m_count = 0;
        throw;
    }
    if (!valid) {
        FreeShards(m_shards, bytes.get(), size);
        m_count = 0;
        return false;
    }
    if (m_count > 0) {
        m_arena = std::move(bytes);
        m_arenaSize = size;
        m_arenaLive = m_count;
    }
    return true;
}

const char* const* KvStore::FindSlot(std::string_view key) const {
    const uint64_t hash = HashKey(key);
    const Shard* shard = m_shards[ShardIndex(hash)].get();
    if (!shard || shard->slots.empty()) return nullptr;
    bool present = false;
    const size_t index = Probe(*shard, hash, key, present);
    return present ? &shard->slots[index].record : nullptr;
}

bool KvStore::Contains(std::string_view key) const {
    return FindSlot(key) != nullptr;
}

Shard* KvStore::WritableShard(ShardPtr& shard) {
    if (!shard) {
        shard = NewShard(m_epoch);
    } else if (m_held && shard->epoch != m_epoch) {
        // The snapshot reads this shard: the change goes to a copy of it, made in the memory of a
        // shard an earlier snapshot let go of where there is one.
        ShardPtr copy;
        if (!m_spareShards.empty()) {
            copy = std::move(m_spareShards.back());
            m_spareShards.pop_back();
            copy->slots = shard->slots;
            copy->count = shard->count;
        } else {
            copy = std::make_unique<Shard>(*shard);
        }
        copy->epoch = m_epoch;
        // Room was reserved before the change began.
        m_retired.m_shards.push_back(std::move(shard));
        shard = std::move(copy);
    }
    return shard.get();
}

void KvStore::Insert(Shard& shard, uint64_t hash, const char* record) {
    if ((shard.count + 1) * 4 > shard.slots.size() * 3) {
        std::vector<Slot> grown(std::max(kMinSlots, shard.slots.size() * 2));
        for (const Slot& slot : shard.slots) {
            if (slot.record) PlaceInto(grown, slot);
        }
        shard.slots.swap(grown);
    }
    PlaceInto(shard.slots, {hash, record});
    ++shard.count;
}

void KvStore::Drop(const char* record) {
    if (InArena(record, m_arena.get(), m_arenaSize)) {
        if (--m_arenaLive == 0) {
            if (m_held) m_retired.m_arenas.push_back(std::move(m_arena));
            m_arena.reset();
            m_arenaSize = 0;
        }
        return;
    }
    OwnedRecord owned = TakeRecord(record);
    if (m_held) m_retired.m_records.back() = std::move(owned);
}

void KvStore::ReserveRetirement() {
    ReserveOneMore(m_retired.m_arenas);
    ReserveOneMore(m_retired.m_shards);
    // A place for the record the change lets go of, taken before anything changes.
    m_retired.m_records.push_back(nullptr);
}

void KvStore::Set(std::string_view key, std::string_view value) {
    const uint64_t hash = HashKey(key);
    std::unique_ptr<char[]> record = MakeRecord(key, value);
    // Room to keep the record this replaces, so that nothing below can fail half-way.
    if (m_held) ReserveRetirement();
    Shard* shard = WritableShard(m_shards[ShardIndex(hash)]);
    if (!shard->slots.empty()) {
        bool present = false;
        const size_t index = Probe(*shard, hash, key, present);
        if (present) {
            const char* old = std::exchange(shard->slots[index].record, record.release());
            Drop(old);
            return;
        }
    }
    Insert(*shard, hash, record.get());
    record.release();
    ++m_count;
}

bool KvStore::Erase(std::string_view key) {
    if (!Contains(key)) return false;
    const uint64_t hash = HashKey(key);
    if (m_held) ReserveRetirement();
    Shard& shard = *WritableShard(m_shards[ShardIndex(hash)]);
    bool present = false;
    size_t hole = Probe(shard, hash, key, present);
    const char* const record = shard.slots[hole].record;
    // Backward shift: entries after the hole move up unless that would take them in front of the
    // slot they hash to, so lookups never need markers of erased entries.
    const size_t mask = shard.slots.size() - 1;
    shard.slots[hole] = {};
    for (size_t next = (hole + 1) & mask; shard.slots[next].record; next = (next + 1) & mask) {
        const size_t home = shard.slots[next].hash & mask;
        const bool stays =
            hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
        if (stays) continue;
        shard.slots[hole] = shard.slots[next];
        shard.slots[next] = {};
        hole = next;
    }
    --shard.count;
    --m_count;
    Drop(record);
    return true;
}

void KvStore::Clear() {
    // An empty store has no shards to copy.
    m_spareShards.clear();
    if (!m_held) {
        FreeAll();
        return;
    }
    // The snapshot still reads the whole table: it goes as it is, to be freed with the snapshot.
    ReserveOneMore(m_retired.m_contents);
    auto contents = std::make_unique<Retired::Contents>();
    contents->shards = std::exchange(m_shards, {});
    contents->arena = std::move(m_arena);
    contents->arenaSize = std::exchange(m_arenaSize, 0);
    m_retired.m_contents.push_back(std::move(contents));
    m_arenaLive = 0;
    m_count = 0;
}

KvStore::Snapshot KvStore::BeginSnapshot() {
    ++m_epoch;
    m_held = true;
    Snapshot snapshot;
    std::transform(m_shards.begin(), m_shards.end(), snapshot.m_shards.begin(),
                   [](const ShardPtr& shard) { return shard.get(); });
    snapshot.m_count = m_count;
    return snapshot;
}

KvStore::Retired KvStore::EndSnapshot() {
    m_held = false;
    // Shards copied during the snapshot are copied again during the next one: their old memory is
    // kept for that, instead of being freed now and asked for afresh (new memory is slow to touch).
    if (m_spareShards.empty()) m_spareShards.swap(m_retired.m_shards);
    return std::exchange(m_retired, {});
}

std::vector<KvStore::SortItem> KvStore::SortedRecords() const {
    std::vector<SortItem> items;
    items.reserve(m_count);
    WalkRecords(m_shards, [&items](const char* record) {
        const std::string_view key = ViewKvRecord(record).key;
        items.push_back({KeyPrefix(key, 0), KeyPrefix(key, 8), record});
    });
    // Most keys differ in their first sixteen bytes; only ties look at the records.
    std::sort(items.begin(), items.end(), [](const SortItem& a, const SortItem& b) {
        if (a.head != b.head) return a.head < b.head;
        if (a.next != b.next) return a.next < b.next;
        return ViewKvRecord(a.record).key < ViewKvRecord(b.record).key;
    });
    return items;
}

}  // namespace HalvotraWindows
