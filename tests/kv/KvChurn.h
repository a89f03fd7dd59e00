#pragma once
// A reproducible stream of changes to two stores, for a process that is killed at random moments:
// from any store file it tells whether the file holds a state the stream passes through.
//   "churn-a": step i sets "k<i % 16>".
//   "churn-b": step i sets "k<i % 8>" in blocks of eight steps, and removes it in the next block.
// Values carry their step number and a padding of varying length, so that writes take a while.
#include <cstdint>
#include <optional>
#include <string>

#include "modules/storage/keyvalue/KeyValueModule.h"
#include "modules/storage/keyvalue/KvStoreFile.h"

namespace HalvotraWindows::KvTesting {

inline constexpr const char* kChurnStores[] = {"churn-a", "churn-b"};

inline std::string ChurnValue(int64_t step) {
    return std::to_string(step) + ":" + std::string(static_cast<size_t>(step * 7919 % 40000), 'p');
}

inline int64_t ChurnKeys(int store) {
    return store == 0 ? 16 : 8;
}

inline bool ChurnSets(int store, int64_t step) {
    return store == 0 || (step / 8) % 2 == 0;
}

// The store's entries once steps 0 to last have been made (none for last -1).
inline KvEntries ChurnState(int store, int64_t last) {
    KvEntries entries;
    for (int64_t key = 0; key < ChurnKeys(store) && key <= last; ++key) {
        const int64_t step = last - (last - key) % ChurnKeys(store);
        if (ChurnSets(store, step)) entries["k" + std::to_string(key)] = ChurnValue(step);
    }
    return entries;
}

// A last step whose state the entries are, or nothing when they are none of the stream's.
inline std::optional<int64_t> ChurnStep(int store, const KvEntries& entries) {
    if (entries.empty()) return -1;
    int64_t newest = -1;
    for (const auto& [key, value] : entries) {
        newest = std::max<int64_t>(newest, std::atoll(value.c_str()));
    }
    for (int64_t last = newest; last < newest + ChurnKeys(store); ++last) {
        if (ChurnState(store, last) == entries) return last;
    }
    return std::nullopt;
}

// Goes on from the states the stores hold, for ever.
[[noreturn]] inline void Churn(RNWinKV& module) {
    int64_t last[2];
    for (int store = 0; store < 2; ++store) {
        KvEntries entries;
        for (const auto& [key, value] : module.getAllSync(kChurnStores[store])) {
            entries[key] = *value.TryGetString();
        }
        const std::optional<int64_t> step = ChurnStep(store, entries);
        if (!step) ExitProcess(4);
        last[store] = *step;
    }
    for (int64_t n = 0;; ++n) {
        for (int store = 0; store < 2; ++store) {
            const int64_t step = ++last[store];
            const std::string key = "k" + std::to_string(step % ChurnKeys(store));
            if (ChurnSets(store, step)) {
                module.set(kChurnStores[store], key, ChurnValue(step));
            } else {
                module.remove(kChurnStores[store], key);
            }
        }
        if (n % 16 == 15) module.flush();
    }
}

}  // namespace HalvotraWindows::KvTesting
