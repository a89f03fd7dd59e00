#pragma once
// The state behind RNWinKV: the process-wide stores and what their one background writer works
// from. For KeyValueModule.cpp and the tests that look inside; other files use KeyValueModule.h.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "modules/storage/keyvalue/KvStore.h"
#include "modules/storage/keyvalue/KvStoreFile.h"

namespace HalvotraWindows {

inline constexpr std::chrono::milliseconds kKvFirstRetryDelay{500};
inline constexpr std::chrono::milliseconds kKvMaxRetryDelay{30'000};

// One store in memory and what the writer needs to know about its file.
struct KvStoreState {
    std::string identity;  // the key in KvState::stores
    std::wstring path;     // the store's file
    KvStore entries;
    bool loaded = false;  // its file was read, or it was cleared before any read
    // Its file was there but could not be read: it is kept aside before the first write.
    bool keepAside = false;
    // A write blocked by another program is tried again after a growing delay.
    std::chrono::milliseconds retryDelay{0};
    std::chrono::steady_clock::time_point retryAt{};
};

// The process-wide stores, kept under the identity of their file: each store name has a file of
// its own (KvFileName), so this is one store a name.
//
// The writer takes a snapshot of each store it writes (KvStore): no call copies a whole store,
// and a change during a write copies at most the one shard it touches.
struct KvState {
    std::mutex mutex;
    std::condition_variable cv;         // the writer waits on it
    std::condition_variable passEnded;  // signalled at the end of every pass
    std::unordered_map<std::string, std::unique_ptr<KvStoreState>> stores;
    std::set<std::string> dirty;     // changed since the writer last took them; byte order
    std::set<std::string> retrying;  // blocked writes waiting for their retry time
    bool flushRequested = false;
    bool threadStarted = false;
    bool passRunning = false;    // on the writer thread or at exit
    bool writerWaiting = false;  // in a wait on cv, not yet signalled
    // What the stores let go of during passes. The callers free it a little at a time: freed in
    // bulk by the writer, it would hold the heap's lock against them for milliseconds.
    std::deque<KvStore::Retired> garbage;
    // Whole tables and file bytes out of the garbage, freed by the writer.
    KvStore::Retired bulkGarbage;
    KvLimits limits;  // changes that would take a store past them are refused
    // A write blocked by another program is tried again after firstRetryDelay, doubling up to
    // maxRetryDelay.
    std::chrono::milliseconds firstRetryDelay = kKvFirstRetryDelay;
    std::chrono::milliseconds maxRetryDelay = kKvMaxRetryDelay;

    // All with mutex held.
    KvStoreState& EnsureLoaded(std::string_view storeName);
    // The store without reading its file.
    KvStoreState& StoreFor(std::string_view storeName);
    void MarkDirty(const KvStoreState& store);
    // Frees a few pieces of garbage.
    void CollectSomeGarbage() noexcept;
    void StartFlushThreadOnce();
    // Signals cv when the writer waits on it.
    void WakeWriter();
    // The writer's wait on cv, until a signal or the deadline (max: none).
    void WriterWait(std::unique_lock<std::mutex>& lock,
                    std::chrono::steady_clock::time_point deadline);
};

// Created on first use and never destroyed: the detached writer may run until the process ends.
KvState& GetKvState();

// Test seam: lowers the limits that changes are held to (the file format's by default).
void SetKvLimitsForTesting(const KvLimits& limits);
// Test seam: a blocked write is tried again after this fixed delay (zero: the growing default).
void SetKvRetryDelayForTesting(std::chrono::milliseconds delay);

}  // namespace HalvotraWindows
