#include "modules/storage/KeyValueModule.h"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "modules/storage/KvStoreIo.h"

namespace HalvotraWindows {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueObject;

namespace {

constexpr auto kGatheringWait = std::chrono::milliseconds(250);

}  // namespace

KvState& GetKvState() {
    static KvState* const state = new KvState();
    return *state;
}

void KvState::EnsureLoaded(const std::string& fileName) {
    if (loaded.contains(fileName)) return;
    // Marked first, so that a failed read is never retried: the store starts empty and its next
    // write replaces the file.
    loaded.insert(fileName);
    auto fresh = std::make_shared<KvEntries>();
    if (!ReadKvFile(KvFolderFile(fileName), *fresh)) fresh->clear();
    stores[fileName] = std::move(fresh);
}

const KvEntries& KvState::Store(const std::string& fileName) {
    auto& store = stores[fileName];
    if (!store) store = std::make_shared<KvEntries>();
    return *store;
}

KvEntries& KvState::MutableStore(const std::string& fileName) {
    auto& store = stores[fileName];
    // The writer only ever adds references under the lock, so a count of one cannot be stale.
    if (!store) {
        store = std::make_shared<KvEntries>();
    } else if (store.use_count() > 1) {
        store = std::make_shared<KvEntries>(*store);
    }
    return *store;
}

void KvState::StartFlushThreadOnce() {
    if (threadStarted) return;
    // Set before the attempt: a thread that cannot be started is not tried again, and the stores
    // go on working in memory.
    threadStarted = true;
    std::thread(FlushThreadLoop, std::ref(*this)).detach();
}

void FlushThreadLoop(KvState& state) {
    std::unique_lock lock(state.mutex);
    for (;;) {
        state.cv.wait(lock, [&state] { return !state.dirty.empty(); });
        // Gather further changes for a while; any wake-up ends the wait at once.
        if (!state.flushRequested) state.cv.wait_for(lock, kGatheringWait);
        state.flushRequested = false;
        const std::set<std::string> names = std::exchange(state.dirty, {});
        std::vector<std::pair<std::wstring, std::shared_ptr<const KvEntries>>> pass;
        for (const std::string& name : names) {
            // A store that cannot be placed now is written at its next change.
            try {
                state.Store(name);
                pass.emplace_back(KvFolderFile(name), state.stores[name]);
            } catch (...) {
            }
        }
        lock.unlock();
        for (const auto& [path, entries] : pass) WriteKvFile(path, *entries);
        // Freed before the lock is taken again, so callers never wait for it.
        pass.clear();
        lock.lock();
    }
}

void SetKvLimitsForTesting(const KvLimits& limits) {
    KvState& state = GetKvState();
    std::lock_guard lock(state.mutex);
    state.limits = limits;
}

void RNWinKV::RegisterMembers(Microsoft::ReactNative::ModuleRegistrar<RNWinKV>& r) {
    r.Initializer(&RNWinKV::Initialize);
    r.SyncMethod(L"getAllSync", &RNWinKV::getAllSync);
    r.Method(L"set", &RNWinKV::set);
    r.Method(L"remove", &RNWinKV::remove);
    r.Method(L"clear", &RNWinKV::clear);
    r.Method(L"flush", &RNWinKV::flush);
}

void RNWinKV::Initialize(const Microsoft::ReactNative::ReactContext&) {}

JSValueObject RNWinKV::getAllSync(std::string storeName) {
    JSValueObject result;
    try {
        KvState& state = GetKvState();
        std::lock_guard lock(state.mutex);
        const std::string fileName = KvFileName(storeName);
        state.EnsureLoaded(fileName);
        for (const auto& [key, value] : state.Store(fileName)) result.emplace(key, JSValue(value));
    } catch (...) {
        // What was built so far is the answer; a synchronous call reports no error.
    }
    return result;
}

void RNWinKV::set(std::string storeName, std::string key, std::string value) {
    try {
        KvState& state = GetKvState();
        std::lock_guard lock(state.mutex);
        const std::string fileName = KvFileName(storeName);
        state.EnsureLoaded(fileName);
        const KvEntries& current = state.Store(fileName);
        // A change that would make the file unreadable is refused: the store stays as it was in
        // memory and on disk, rather than losing every entry at the next start.
        if (key.size() > state.limits.maxFieldBytes || value.size() > state.limits.maxFieldBytes)
            return;
        if (current.size() >= state.limits.maxEntries && !current.contains(key)) return;
        state.MutableStore(fileName).insert_or_assign(std::move(key), std::move(value));
        state.dirty.insert(fileName);
        state.StartFlushThreadOnce();
        state.cv.notify_one();
    } catch (...) {
    }
}

void RNWinKV::remove(std::string storeName, std::string key) {
    try {
        KvState& state = GetKvState();
        std::lock_guard lock(state.mutex);
        const std::string fileName = KvFileName(storeName);
        state.EnsureLoaded(fileName);
        if (state.Store(fileName).contains(key)) state.MutableStore(fileName).erase(key);
        // Rewritten even when nothing was erased.
        state.dirty.insert(fileName);
        state.StartFlushThreadOnce();
        state.cv.notify_one();
    } catch (...) {
    }
}

void RNWinKV::clear(std::string storeName) {
    try {
        KvState& state = GetKvState();
        std::lock_guard lock(state.mutex);
        const std::string fileName = KvFileName(storeName);
        // The file is never read from now on: its contents no longer matter.
        state.loaded.insert(fileName);
        // A fresh store: the one the writer may hold stays as it is.
        state.stores[fileName] = std::make_shared<KvEntries>();
        state.dirty.insert(fileName);
        state.StartFlushThreadOnce();
        state.cv.notify_one();
    } catch (...) {
    }
}

void RNWinKV::flush() {
    try {
        KvState& state = GetKvState();
        std::lock_guard lock(state.mutex);
        if (state.dirty.empty()) return;
        state.flushRequested = true;
        state.StartFlushThreadOnce();
        state.cv.notify_one();
    } catch (...) {
    }
}

HALVOTRA_MODULE_REGISTRATION(RNWinKV);

}  // namespace HalvotraWindows
