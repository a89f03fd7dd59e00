#pragma once
// RNWinKV: named key-value stores that answer from memory and are written back to their files by
// one background writer that gathers changes for up to 250 ms.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "modules/storage/KvStoreFile.h"
#include "platform/react/JSValue.h"
#include "platform/react/ModuleRegistrar.h"
#include "platform/react/ReactContext.h"

namespace HalvotraWindows {

// The process-wide stores. Stores are kept under their file name, so two names that share a file
// share one store: what JavaScript sees is what the next start will read back.
//
// A store is shared with the writer rather than copied for it: the writer takes a reference under
// the lock, and a change to a store that the writer still holds copies it first. A pass with no
// change during it copies nothing.
struct KvState {
    std::mutex mutex;
    std::condition_variable cv;
    std::unordered_map<std::string, std::shared_ptr<KvEntries>> stores;
    std::set<std::string> loaded;  // read from file, or cleared before any read
    std::set<std::string> dirty;   // changed since the writer last took them; byte order
    bool flushRequested = false;
    bool threadStarted = false;
    KvLimits limits;  // changes that would take a store past them are refused

    // All with mutex held.
    void EnsureLoaded(const std::string& fileName);
    // The store for reading; empty when it has no entries.
    const KvEntries& Store(const std::string& fileName);
    // The store for changing, no longer shared with the writer.
    KvEntries& MutableStore(const std::string& fileName);
    void StartFlushThreadOnce();
};

// Created on first use and never destroyed: the detached writer may run until the process ends.
KvState& GetKvState();

// The writer thread's body.
void FlushThreadLoop(KvState& state);

// Test seam: lowers the limits that changes are held to (the file format's by default).
void SetKvLimitsForTesting(const KvLimits& limits);

class RNWinKV {
public:
    static void RegisterMembers(Microsoft::ReactNative::ModuleRegistrar<RNWinKV>& r);

    void Initialize(const Microsoft::ReactNative::ReactContext& context);
    Microsoft::ReactNative::JSValueObject getAllSync(std::string storeName);
    void set(std::string storeName, std::string key, std::string value);
    void remove(std::string storeName, std::string key);
    void clear(std::string storeName);
    void flush();
};

}  // namespace HalvotraWindows
