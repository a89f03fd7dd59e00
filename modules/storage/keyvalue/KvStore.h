#pragma once
// One key-value store in memory. No Windows header.
//
// Entries are records laid out exactly as in the store file (KvStoreFile.h), so the writer sends
// each one out with one copy and a store loaded from its file keeps its records in the file's own
// bytes, with no allocation per entry. The records are found through a hash table split into
// shards.
//
// The writer reads a store without the store's lock through a snapshot: the shard pointers as
// they were when it was taken. Until the snapshot ends, nothing the snapshot can reach is changed
// or freed: a change to a shard it holds copies that shard (one shard, never the store), and
// records and shards the store lets go of are kept until the end. Taking and ending a snapshot,
// like every change, happen under the lock that guards the store, which is what hands the memory
// back and forth between the writer and the callers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "modules/storage/keyvalue/KvStoreFile.h"

namespace HalvotraWindows {

class KvStore {
public:
    static constexpr size_t kShardBits = 10;
    static constexpr size_t kShardCount = size_t{1} << kShardBits;

    // A record the store made for a change, as opposed to one in the bytes of its file.
    using OwnedRecord = std::unique_ptr<char[]>;

    struct Slot {
        uint64_t hash = 0;
        // Empty slot: nullptr. The record is the store's: it lies in the store's file bytes, or it
        // is an OwnedRecord let go of into the table (the slot's copies in shards of a snapshot
        // only look at it).
        const char* record = nullptr;
    };
    struct Shard {
        uint64_t epoch = 0;  // the snapshot generation in which this shard was made
        size_t count = 0;
        std::vector<Slot> slots;  // a power of two long, or empty
    };
    using ShardPtr = std::unique_ptr<Shard>;
    using ShardTable = std::array<ShardPtr, kShardCount>;

    // What a store let go of while a snapshot could still see it; freed when destroyed.
    class Retired {
    public:
        Retired() = default;
        Retired(Retired&&) noexcept = default;
        Retired& operator=(Retired&&) noexcept = default;
        bool empty() const noexcept;
        // Frees up to budget of the records and shards it holds, and takes that many off the
        // budget; whole tables and file bytes go to bulk, to be freed together. True when nothing
        // is left.
        bool FreeSome(size_t& budget, Retired& bulk) noexcept;

    private:
        friend class KvStore;
        // A whole table that a clear let go of: its shards, and the records in them.
        struct Contents {
            ShardTable shards;
            std::unique_ptr<char[]> arena;
            size_t arenaSize = 0;
            Contents() = default;
            Contents(const Contents&) = delete;
            Contents& operator=(const Contents&) = delete;
            ~Contents();
        };
        // Grown in small blocks: a large vector doubling in the middle of a set would stall it on
        // fresh memory.
        std::deque<OwnedRecord> m_records;
        std::vector<ShardPtr> m_shards;  // the tables only: their records live on elsewhere
        std::vector<std::unique_ptr<char[]>> m_arenas;
        std::vector<std::unique_ptr<Contents>> m_contents;
    };

    // The store as it was when the snapshot was taken.
    class Snapshot {
    public:
        uint64_t Count() const noexcept { return m_count; }
        // f(record, bytes) for every record, in no particular order.
        template <typename F>
        void ForEachRecord(F&& f) const {
            WalkRecords(m_shards,
                        [&f](const char* record) { f(record, ViewKvRecord(record).bytes); });
        }

    private:
        friend class KvStore;
        std::array<const Shard*, kShardCount> m_shards{};
        uint64_t m_count = 0;
    };

    KvStore() = default;
    ~KvStore();
    KvStore(const KvStore&) = delete;
    KvStore& operator=(const KvStore&) = delete;

    // Takes the bytes of a whole store file; the store's records stay in them. Returns false,
    // leaving the store empty, for anything but a complete valid store. Of two records with the
    // same key the first wins. Only for an empty store that no snapshot holds.
    bool Load(std::unique_ptr<char[]> bytes, size_t size, const KvLimits& limits = {});

    size_t Size() const noexcept { return m_count; }
    bool Contains(std::string_view key) const;
    // Inserts or overwrites.
    void Set(std::string_view key, std::string_view value);
    // Whether the key was there.
    bool Erase(std::string_view key);
    void Clear();

    // f(key, value) for every entry, in byte order of the keys.
    template <typename F>
    void ForEachSorted(F&& f) const {
        const std::vector<SortItem> items = SortedRecords();
        for (size_t i = 0; i < items.size(); ++i) {
            if (i + kLookAhead < items.size()) PrefetchRecord(items[i + kLookAhead].record);
            const KvRecordView view = ViewKvRecord(items[i].record);
            f(view.key, view.value);
        }
    }
    // f(key, value) for every entry, in no particular order.
    template <typename F>
    void ForEach(F&& f) const {
        WalkRecords(m_shards, [&f](const char* record) {
            const KvRecordView view = ViewKvRecord(record);
            f(view.key, view.value);
        });
    }

    // At most one snapshot at a time. What the store let go of while it was held comes back from
    // EndSnapshot, to be freed once nothing reads the snapshot any more.
    Snapshot BeginSnapshot();
    Retired EndSnapshot();
    bool Held() const noexcept { return m_held; }

private:
    static constexpr size_t kLookAhead = 16;
    // The first two cache lines: a small record's lengths, key and value.
    static void PrefetchRecord(const char* record) {
        if (record) {
            __builtin_prefetch(record);
            __builtin_prefetch(record + 64);
        }
    }
    // The store's table owns its shards; a snapshot's only looks at them.
    static const Shard* ShardOf(const ShardPtr& shard) { return shard.get(); }
    static const Shard* ShardOf(const Shard* shard) { return shard; }
    // f(record) for every record of the shards. Records lie all over memory: the next ones are
    // asked for while one is handled.
    template <typename Shards, typename F>
    static void WalkRecords(const Shards& shards, F&& f) {
        for (const auto& entry : shards) {
            const Shard* shard = ShardOf(entry);
            if (!shard) continue;
            const size_t slots = shard->slots.size();
            for (size_t i = 0; i < slots; ++i) {
                if (i + kLookAhead < slots) PrefetchRecord(shard->slots[i + kLookAhead].record);
                if (const char* record = shard->slots[i].record) f(record);
            }
        }
    }

    const char* const* FindSlot(std::string_view key) const;
    Shard* WritableShard(ShardPtr& shard);
    void Drop(const char* record);
    void ReserveRetirement();
    void Insert(Shard& shard, uint64_t hash, const char* record);
    struct SortItem {
        uint64_t head;  // the key's first sixteen bytes, as numbers that sort as the bytes do
        uint64_t next;
        const char* record;
    };
    std::vector<SortItem> SortedRecords() const;
    void FreeAll() noexcept;

    ShardTable m_shards;
    size_t m_count = 0;
    // The file's bytes that loaded records lie in, and how many live records still lie there.
    std::unique_ptr<char[]> m_arena;
    size_t m_arenaSize = 0;
    size_t m_arenaLive = 0;
    std::vector<ShardPtr> m_spareShards;  // tables of no snapshot, to copy shards into
    uint64_t m_epoch = 0;
    bool m_held = false;
    Retired m_retired;
};

}  // namespace HalvotraWindows
