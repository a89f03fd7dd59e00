#include "modules/storage/keyvalue/KeyValueModule.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "common/Trace.h"
#include "modules/storage/keyvalue/KvState.h"
#include "modules/storage/keyvalue/KvStoreIo.h"

namespace HalvotraWindows {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueObject;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kGatheringWait = std::chrono::milliseconds(250);
// At exit, how long to wait for a pass that is already running before giving up on the last one.
constexpr auto kExitPassWait = std::chrono::milliseconds(10'000);
// Pieces of garbage freed by each change: more than one change lets go of, so it never piles up.
constexpr size_t kGarbagePerCall = 2;

// Stores whose retry time has come go back to the dirty set.
void ReadmitDueRetries(KvState& state, Clock::time_point now) {
    for (auto it = state.retrying.begin(); it != state.retrying.end();) {
        if (state.stores.at(*it)->retryAt <= now) {
            state.dirty.insert(*it);
            it = state.retrying.erase(it);
        } else {
            ++it;
        }
    }
}

// One writer pass over every dirty store, with the lock held on entry and on return and no other
// pass running. The lock is released while the files are written.
void RunPass(KvState& state, std::unique_lock<std::mutex>& lock) {
    struct Job {
        KvStoreState* store;
        KvStore::Snapshot snapshot;
        bool keepAside;
        KvWriteResult result;
    };
    std::vector<Job> jobs;
    std::vector<KvStore::Retired> retired;
    jobs.reserve(state.dirty.size());
    retired.reserve(state.dirty.size());
    state.flushRequested = false;
    state.passRunning = true;
    for (const std::string& name : std::exchange(state.dirty, {})) {
        KvStoreState* store = state.stores.at(name).get();
        state.retrying.erase(name);
        jobs.push_back(
            {store, store->entries.BeginSnapshot(), store->keepAside, KvWriteResult::Failed});
    }
    lock.unlock();
    for (Job& job : jobs) {
        job.result = WriteKvFile(job.store->path, job.snapshot, job.keepAside);
    }
    lock.lock();
    const Clock::time_point now = Clock::now();
    for (Job& job : jobs) {
        KvStoreState& store = *job.store;
        retired.push_back(store.entries.EndSnapshot());
        if (job.result == KvWriteResult::Written) {
            if (job.keepAside) store.keepAside = false;
            store.retryDelay = {};
        } else if (job.result == KvWriteResult::Blocked) {
            // Kept pending: the file would otherwise stay stale until some later change.
            store.retryDelay =
                std::clamp(store.retryDelay * 2, state.firstRetryDelay, state.maxRetryDelay);
            store.retryAt = now + store.retryDelay;
            try {
                state.retrying.insert(store.identity);
            } catch (...) {
                TraceCurrentException("kv: keeping a blocked store for a retry");
            }
        }
    }
    state.passRunning = false;
    state.passEnded.notify_all();
    for (KvStore::Retired& pieces : retired) {
        if (!pieces.empty()) state.garbage.push_back(std::move(pieces));
    }
    // Big pieces are freed here, without the lock.
    KvStore::Retired bulk = std::exchange(state.bulkGarbage, {});
    lock.unlock();
    bulk = {};
    lock.lock();
}

// The writer thread's body.
void FlushThreadLoop(KvState& state) {
    std::unique_lock lock(state.mutex);
    for (;;) {
        while (state.dirty.empty()) {
            if (!state.garbage.empty()) {
                // Nothing changes now: what is left of the garbage goes at once.
                std::deque<KvStore::Retired> garbage = std::exchange(state.garbage, {});
                KvStore::Retired bulk = std::exchange(state.bulkGarbage, {});
                lock.unlock();
                garbage.clear();
                bulk = {};
                lock.lock();
                continue;
            }
            if (state.retrying.empty()) {
                state.WriterWait(lock, Clock::time_point::max());
                continue;
            }
            Clock::time_point next = Clock::time_point::max();
            for (const std::string& name : state.retrying) {
                next = std::min(next, state.stores.at(name)->retryAt);
            }
            if (Clock::now() < next) state.WriterWait(lock, next);
            ReadmitDueRetries(state, Clock::now());
        }
        // Gather further changes for a while; any wake-up ends the wait at once.
        if (!state.flushRequested) state.WriterWait(lock, Clock::now() + kGatheringWait);
        // The final pass at exit runs on another thread; passes never overlap.
        if (state.passRunning) {
            state.passEnded.wait(lock, [&state] { return !state.passRunning; });
            continue;
        }
        if (state.dirty.empty()) continue;
        try {
            RunPass(state, lock);
        } catch (...) {
            // Out of memory before the pass began: the stores stay dirty for the next one.
            TraceCurrentException("kv: writer pass");
            if (!lock.owns_lock()) lock.lock();
        }
    }
}

}  // namespace

KvState& GetKvState() {
    static KvState* const state = new KvState();
    return *state;
}

KvStoreState& KvState::StoreFor(std::string_view storeName) {
    const std::string fileName = KvFileName(storeName);
    std::string identity = KvFileIdentity(fileName);
    auto it = stores.find(identity);
    if (it == stores.end()) {
        auto store = std::make_unique<KvStoreState>();
        store->path = KvFolderFile(fileName);
        store->identity = identity;
        it = stores.emplace(std::move(identity), std::move(store)).first;
    }
    return *it->second;
}

KvStoreState& KvState::EnsureLoaded(std::string_view storeName) {
    KvStoreState& store = StoreFor(storeName);
    if (store.loaded) return store;
    // Marked first, so that a failed read is never retried: the store starts empty.
    store.loaded = true;
    // Until the file is known to be missing or read, it holds entries nobody has seen: a read
    // that throws must not let the next write replace it.
    store.keepAside = true;
    const KvReadResult own = ReadKvFile(store.path, store.entries);
    store.keepAside = own == KvReadResult::Unreadable;
    // A name with capitals that has no file of its own yet finds its entries where the
    // byte-for-byte rule put them. That file is left as it was, but it is not this store's alone:
    // where letter case is ignored it is also the plain name's file ("usersettings.hkv" opens
    // "userSettings.hkv"), which that name's next write replaces. So the entries are written to
    // the store's own file at once.
    if (own == KvReadResult::Missing) {
        const std::optional<std::wstring> legacy = KvLegacyFilePath(storeName);
        if (legacy && ReadKvFile(*legacy, store.entries) == KvReadResult::Valid) {
            MarkDirty(store);
            StartFlushThreadOnce();
            WakeWriter();
        }
    }
    return store;
}

void KvState::MarkDirty(const KvStoreState& store) {
    dirty.insert(store.identity);
}

void KvState::CollectSomeGarbage() noexcept {
    size_t budget = kGarbagePerCall;
    while (budget > 0 && !garbage.empty()) {
        if (!garbage.front().FreeSome(budget, bulkGarbage)) break;
        garbage.pop_front();
    }
}

void KvState::WakeWriter() {
    // Only a waiting writer is signalled, once: a signal to a thread that is on its way out of the
    // wait can hold the signalling call until that thread has run.
    if (!writerWaiting) return;
    writerWaiting = false;
    cv.notify_one();
}

void KvState::WriterWait(std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
    writerWaiting = true;
    if (deadline == Clock::time_point::max()) {
        cv.wait(lock);
    } else {
        cv.wait_until(lock, deadline);
    }
    writerWaiting = false;
}

void KvState::StartFlushThreadOnce() {
    if (threadStarted) return;
    // Set before the attempt: a thread that cannot be started is not tried again, and the stores
    // go on working in memory.
    threadStarted = true;
    std::thread(FlushThreadLoop, std::ref(*this)).detach();
}

void FlushKvStoresBeforeExit() noexcept {
    try {
        KvState& state = GetKvState();
        std::unique_lock lock(state.mutex);
        if (!state.passEnded.wait_for(lock, kExitPassWait,
                                      [&state] { return !state.passRunning; })) {
            Trace("kv: final write", "a running pass did not end in time");
            return;
        }
        // At the end nothing waits for a later retry.
        state.dirty.insert(state.retrying.begin(), state.retrying.end());
        state.retrying.clear();
        if (!state.dirty.empty()) RunPass(state, lock);
    } catch (...) {
        TraceCurrentException("kv: final write");
    }
}

void SetKvLimitsForTesting(const KvLimits& limits) {
    KvState& state = GetKvState();
    std::lock_guard lock(state.mutex);
    state.limits = limits;
}

void SetKvRetryDelayForTesting(std::chrono::milliseconds delay) {
    KvState& state = GetKvState();
    std::lock_guard lock(state.mutex);
    state.firstRetryDelay = delay.count() > 0 ? delay : kKvFirstRetryDelay;
    state.maxRetryDelay = delay.count() > 0 ? delay : kKvMaxRetryDelay;
}

void RNWinKV::RegisterMembers(Microsoft::ReactNative::ModuleRegistrar<RNWinKV>& r) {
    r.Initializer(&RNWinKV::Initialize);
    r.SyncMethod(L"getAllSync", &RNWinKV::getAllSync);
    r.Method(L"set", &RNWinKV::set);
    r.Method(L"remove", &RNWinKV::remove);
    r.Method(L"clear", &RNWinKV::clear);
    r.Method(L"flush", &RNWinKV::flush);
}

namespace {

// The writer holds the lock only for moments, but a thread that blocks on it waits for the
// system to wake it: a short spin first keeps a call from paying that.
std::unique_lock<std::mutex> LockForCall(std::mutex& mutex) {
    std::unique_lock lock(mutex, std::try_to_lock);
    for (int spin = 0; !lock.owns_lock() && spin < 4000; ++spin) {
        YieldProcessor();
        lock.try_lock();
    }
    if (!lock.owns_lock()) lock.lock();
    return lock;
}

}  // namespace

void RNWinKV::Initialize(const Microsoft::ReactNative::ReactContext&) {}

JSValueObject RNWinKV::getAllSync(std::string storeName) {
    JSValueObject result;
    try {
        KvState& state = GetKvState();
        const auto lock = LockForCall(state.mutex);
        // In key order, so that every entry goes in at the end of the result.
        state.EnsureLoaded(storeName).entries.ForEachSorted([&result](std::string_view key,
                                                                      std::string_view value) {
            result.emplace_hint(result.end(), std::piecewise_construct, std::forward_as_tuple(key),
                                std::forward_as_tuple(std::string(value)));
        });
    } catch (...) {
        // What was built so far is the answer; a synchronous call reports no error.
        TraceCurrentException("kv: getAllSync");
    }
    return result;
}

void RNWinKV::set(std::string storeName, std::string key, std::string value) {
    try {
        KvState& state = GetKvState();
        const auto lock = LockForCall(state.mutex);
        KvStoreState& store = state.EnsureLoaded(storeName);
        // A change that would make the file unreadable is refused: the store stays as it was in
        // memory and on disk, rather than losing every entry at the next start.
        if (key.size() > state.limits.maxFieldBytes || value.size() > state.limits.maxFieldBytes) {
            Trace("kv: set", "key or value too long for the store file; refused");
            return;
        }
        if (store.entries.Size() >= state.limits.maxEntries && !store.entries.Contains(key)) {
            Trace("kv: set", "store full; refused");
            return;
        }
        store.entries.Set(key, value);
        state.MarkDirty(store);
        state.CollectSomeGarbage();
        state.StartFlushThreadOnce();
        state.WakeWriter();
    } catch (...) {
        TraceCurrentException("kv: set");
    }
}

void RNWinKV::remove(std::string storeName, std::string key) {
    try {
        KvState& state = GetKvState();
        const auto lock = LockForCall(state.mutex);
        KvStoreState& store = state.EnsureLoaded(storeName);
        store.entries.Erase(key);
        // Rewritten even when nothing was erased.
        state.MarkDirty(store);
        state.CollectSomeGarbage();
        state.StartFlushThreadOnce();
        state.WakeWriter();
    } catch (...) {
        TraceCurrentException("kv: remove");
    }
}

void RNWinKV::clear(std::string storeName) {
    try {
        KvState& state = GetKvState();
        const auto lock = LockForCall(state.mutex);
        KvStoreState& store = state.StoreFor(storeName);
        // The file is never read from now on: its contents no longer matter.
        store.loaded = true;
        store.entries.Clear();
        state.MarkDirty(store);
        state.CollectSomeGarbage();
        state.StartFlushThreadOnce();
        state.WakeWriter();
    } catch (...) {
        TraceCurrentException("kv: clear");
    }
}

void RNWinKV::flush() {
    try {
        KvState& state = GetKvState();
        const auto lock = LockForCall(state.mutex);
        // A blocked write waiting for its retry counts as a change not yet written.
        state.dirty.insert(state.retrying.begin(), state.retrying.end());
        state.retrying.clear();
        if (state.dirty.empty()) return;
        state.flushRequested = true;
        state.StartFlushThreadOnce();
        state.WakeWriter();
    } catch (...) {
        TraceCurrentException("kv: flush");
    }
}

HALVOTRA_MODULE_REGISTRATION(RNWinKV);

}  // namespace HalvotraWindows
