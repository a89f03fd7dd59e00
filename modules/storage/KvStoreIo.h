#pragma once
// Reading and writing key-value store files on disk (layout and name rule in KvStoreFile.h).
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "modules/storage/KvStoreFile.h"

namespace HalvotraWindows {

// The store's file in the "kv" application folder, which the first call works out and creates
// once per process. Throws when no folder can be had (a later call tries again).
std::wstring KvFilePath(std::string_view storeName);
// The same for a file name that KvFileName already gave.
std::wstring KvFolderFile(std::string_view fileName);

// Loads a whole store file into the empty map; false when the file is missing, unreadable or not
// a complete valid store (the map must then be thrown away).
bool ReadKvFile(const std::wstring& path, KvEntries& entries);

// Replaces the store file by a temporary file ("<path>.tmp") written in full and flushed to disk.
// A replace refused because the store file is open elsewhere is tried again for a short while.
// Failures are silent and leave the store file as it was; so does a store that does not fit the
// reader's limits. Never throws.
void WriteKvFile(const std::wstring& path, const KvEntries& entries);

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
    // On failure the thread's last error tells why.
    virtual bool Replace(const std::wstring& from, const std::wstring& to);
};

// Test seams, both for use before any store is touched or while no write runs.
// Points every store file at another folder (empty: back to the application folder).
void SetKvFolderForTesting(std::wstring folder);
// Routes the writer's file operations through ops (nullptr: the Win32 defaults).
void SetKvFileOpsForTesting(KvFileOps* ops);
// Called with the path of every store file the reader is asked to read (nullptr: nothing).
void SetKvReadObserverForTesting(std::function<void(const std::wstring&)> observer);

}  // namespace HalvotraWindows
