#pragma once
// Reading and writing key-value store files on disk (layout and name rule in KvStoreFile.h).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "modules/storage/keyvalue/KvStore.h"
#include "modules/storage/keyvalue/KvStoreFile.h"

namespace HalvotraWindows {

// The store's file in the "kv" application folder, which the first call works out and creates
// once per process. Throws when no folder can be had (a later call tries again). Paths are in the
// "\\?\" form, so that no name is taken for a device ("aux", "con", "com1", ...) and no length
// limit of plain paths applies.
std::wstring KvFilePath(std::string_view storeName);
// The same for a file name that KvFileName already gave.
std::wstring KvFolderFile(std::string_view fileName);

// The file the byte-for-byte rule gave the store (KvLegacyFileName), when the folder holds one of
// exactly that spelling; nothing otherwise. Windows opens a file under any letter case, but one
// spelled otherwise ("settings.hkv" for "Settings") was written for another name.
std::optional<std::wstring> KvLegacyFilePath(std::string_view storeName);

// Where a store file that could not be read is kept before its store is first written: beside
// it, "<file>.unreadable", or "<file>.unreadable-<n>" (n from 1 to 99) when that name is taken.
std::wstring KvKeptAsidePath(const std::wstring& path, int n = 0);

enum class KvReadResult {
    Missing,     // no file: an empty store
    Valid,       // the store holds the file's entries
    Unreadable,  // a file is there but could not be read or is no valid store: the store is empty
};

// Loads a whole store file into the empty store. A file that something holds open without sharing
// is tried again for a short while.
KvReadResult ReadKvFile(const std::wstring& path, KvStore& store);

enum class KvWriteResult {
    Written,
    Blocked,  // something held the store file (or the one to keep aside) past the retries
    Failed,   // anything else; the store file is as it was
};

// Replaces the store file by a temporary file ("<path>.tmp") written in full and flushed to disk.
// With keepAside, the existing store file is first renamed to a kept-aside name (KvKeptAsidePath);
// a store file that is not there needs no keeping. A replace or rename refused because the file is
// open elsewhere is tried again for a short while. Every failure leaves the store file as it was;
// so does a store with more entries than the reader's limits allow (keys and values are held to
// them on their way into a store). Never throws.
KvWriteResult WriteKvFile(const std::wstring& path, const KvStore::Snapshot& snapshot,
                          bool keepAside = false, const KvLimits& limits = {});

// The file operations WriteKvFile uses. The defaults are the Win32 calls; tests derive from it to
// watch the order of the calls or to make one of them fail.
class KvFileOps {
public:
    virtual ~KvFileOps() = default;
    // An open handle for writing, truncated; nullptr on failure.
    virtual void* CreateForWriting(const std::wstring& path);
    virtual bool Write(void* file, const char* data, size_t size);
    // Makes the written data durable before the file is allowed to replace anything.
    virtual bool FlushToDisk(void* file);
    virtual bool Close(void* file);
    // Both set the thread's last error on failure. Replace overwrites the target; Rename does not.
    virtual bool Replace(const std::wstring& from, const std::wstring& to);
    virtual bool Rename(const std::wstring& from, const std::wstring& to);
};

// Test seams, both for use before any store is touched or while no write runs.
// Points every store file at another folder (empty: back to the application folder).
void SetKvFolderForTesting(std::wstring folder);
// Routes the writer's file operations through ops (nullptr: the Win32 defaults).
void SetKvFileOpsForTesting(KvFileOps* ops);
// Called with the path of every store file the reader is asked to read (nullptr: nothing).
void SetKvReadObserverForTesting(std::function<void(const std::wstring&)> observer);

}  // namespace HalvotraWindows
