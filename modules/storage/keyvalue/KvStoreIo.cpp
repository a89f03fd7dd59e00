#include "modules/storage/keyvalue/KvStoreIo.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "common/AppFolders.h"
#include "common/FileCopy.h"
#include "common/FileSystem.h"
#include "common/Handles.h"
#include "common/Text.h"
#include "common/Trace.h"

namespace HalvotraWindows {

namespace {

// Large enough that a store costs few system calls, small enough to be no burden next to it.
constexpr size_t kIoBufferBytes = 1 << 20;
// Waits between attempts to replace a store file that something holds open: about 1.5 s in all.
constexpr DWORD kReplaceRetryDelaysMs[] = {10, 20, 40, 80, 150, 200, 250, 250, 250, 250};
// Waits between attempts to read a store file that something holds open without sharing. The
// read holds up every store call, so this is kept short: about 0.5 s in all.
constexpr DWORD kReadRetryDelaysMs[] = {10, 20, 40, 80, 150, 200};
constexpr int kMaxKeptAside = 100;
// ReadFile takes 32-bit sizes.
constexpr size_t kMaxIoChunk = 1 << 30;

struct FolderState {
    std::mutex mutex;
    std::optional<std::wstring> folder;
    std::wstring testFolder;
};

FolderState& Folder() {
    static FolderState* const state = new FolderState();
    return *state;
}

std::wstring KvFolder() {
    auto& state = Folder();
    std::lock_guard lock(state.mutex);
    if (!state.testFolder.empty()) return state.testFolder;
    // Worked out and created once; a failure leaves it unset so the next call tries again.
    if (!state.folder) state.folder = LongPathForm(ResolveAppFolder({L"kv"}, {L"kv"}));
    return *state.folder;
}

KvFileOps& DefaultFileOps() {
    static KvFileOps* const ops = new KvFileOps();
    return *ops;
}

std::atomic<KvFileOps*> g_fileOps{nullptr};

struct ReadObserver {
    std::mutex mutex;
    std::function<void(const std::wstring&)> observer;
};

ReadObserver& Observer() {
    static ReadObserver* const state = new ReadObserver();
    return *state;
}

void NotifyRead(const std::wstring& path) {
    auto& state = Observer();
    std::function<void(const std::wstring&)> observer;
    {
        std::lock_guard lock(state.mutex);
        observer = state.observer;
    }
    if (observer) observer(path);
}

bool IsHeldElsewhere(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool ReadAll(HANDLE file, char* destination, size_t size) {
    while (size > 0) {
        const auto chunk = static_cast<DWORD>(std::min(size, kMaxIoChunk));
        DWORD read = 0;
        if (!ReadFile(file, destination, chunk, &read, nullptr) || read == 0) return false;
        destination += read;
        size -= read;
    }
    return true;
}

// One attempt at the whole file; on failure the thread's last error tells why.
bool ReadWholeFile(const std::wstring& path, std::unique_ptr<char[]>& bytes, size_t& size) {
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return false;
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(file.Get(), &length)) return false;
    size = static_cast<size_t>(length.QuadPart);
    bytes = std::make_unique_for_overwrite<char[]>(std::max<size_t>(size, 1));
    if (ReadAll(file.Get(), bytes.get(), size)) return true;
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_HANDLE_EOF);
    return false;
}

class FileSink {
public:
    FileSink(KvFileOps& ops, void* file) : m_ops(ops), m_file(file), m_buffer(ThreadBuffer()) {}

    bool Write(const char* data, size_t size) {
        if (size <= kIoBufferBytes - m_used) {
            std::memcpy(m_buffer + m_used, data, size);
            m_used += size;
            return true;
        }
        if (!Drain()) return false;
        if (size >= kIoBufferBytes) return m_ops.Write(m_file, data, size);
        std::memcpy(m_buffer, data, size);
        m_used = size;
        return true;
    }

    bool Drain() {
        const size_t used = m_used;
        m_used = 0;
        return used == 0 || m_ops.Write(m_file, m_buffer, used);
    }

private:
    // Kept for the thread's life: fresh memory for every pass costs page faults on every pass.
    static char* ThreadBuffer() {
        thread_local const auto buffer = std::make_unique_for_overwrite<char[]>(kIoBufferBytes);
        return buffer.get();
    }

    KvFileOps& m_ops;
    void* m_file;
    char* m_buffer;
    size_t m_used = 0;
};

bool WriteStore(FileSink& sink, const KvStore::Snapshot& snapshot) {
    char header[kKvHeaderBytes];
    std::memcpy(header, kKvMagic.data(), 4);
    StoreKvU32(header + 4, static_cast<uint32_t>(snapshot.Count()));
    bool ok = sink.Write(header, sizeof header);
    // Records are kept in the file's layout: each goes out whole.
    snapshot.ForEachRecord(
        [&](const char* record, size_t bytes) { ok = ok && sink.Write(record, bytes); });
    return ok && sink.Drain();
}

// Moves an unreadable store file out of the way under a name of its own.
KvWriteResult KeepAside(KvFileOps& ops, const std::wstring& path) {
    for (int n = 0; n < kMaxKeptAside; ++n) {
        if (ops.Rename(path, KvKeptAsidePath(path, n))) return KvWriteResult::Written;
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return KvWriteResult::Written;  // nothing to keep
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) continue;
        TraceCode("kv: keeping an unreadable store file aside", error);
        return error == ERROR_PATH_NOT_FOUND ? KvWriteResult::Failed : KvWriteResult::Blocked;
    }
    Trace("kv: keeping an unreadable store file aside", "every kept-aside name is taken");
    return KvWriteResult::Blocked;
}

}  // namespace

void* KvFileOps::CreateForWriting(const std::wstring& path) {
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

bool KvFileOps::Write(void* file, const char* data, size_t size) {
    return SUCCEEDED(WriteAllBytes(file, data, size));
}

bool KvFileOps::FlushToDisk(void* file) {
    return FlushFileBuffers(file) != FALSE;
}

bool KvFileOps::Close(void* file) {
    return CloseHandle(file) != FALSE;
}

bool KvFileOps::Replace(const std::wstring& from, const std::wstring& to) {
    return MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool KvFileOps::Rename(const std::wstring& from, const std::wstring& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != FALSE;
}

std::wstring KvFilePath(std::string_view storeName) {
    return KvFolderFile(KvFileName(storeName));
}

std::wstring KvFolderFile(std::string_view fileName) {
    // File names are plain ASCII, so the conversion is exact.
    return JoinPath(KvFolder(), Utf8ToWide(fileName));
}

std::optional<std::wstring> KvLegacyFilePath(std::string_view storeName) {
    const std::optional<std::string> name = KvLegacyFileName(storeName);
    if (!name) return std::nullopt;
    std::wstring path = KvFolderFile(*name);
    // Without wildcards the search finds the one file Windows would open, and reports the
    // spelling it has on disk (the real name under Wine).
    WIN32_FIND_DATAW entry{};
    const UniqueFindHandle find(FindFirstFileW(path.c_str(), &entry));
    if (!find || (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        Utf8ToWide(*name) != entry.cFileName) {
        return std::nullopt;
    }
    return path;
}

std::wstring KvKeptAsidePath(const std::wstring& path, int n) {
    std::wstring aside = path + L".unreadable";
    if (n > 0) aside += L"-" + std::to_wstring(n);
    return aside;
}

KvReadResult ReadKvFile(const std::wstring& path, KvStore& store) {
    NotifyRead(path);
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    for (size_t attempt = 0;; ++attempt) {
        if (ReadWholeFile(path, bytes, size)) break;
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return KvReadResult::Missing;
        }
        // A backup or a scanner holding the file for a moment: its entries are worth a short wait.
        if (!IsHeldElsewhere(error) || attempt == std::size(kReadRetryDelaysMs)) {
            TraceCode("kv: reading a store file", error);
            return KvReadResult::Unreadable;
        }
        Sleep(kReadRetryDelaysMs[attempt]);
    }
    if (store.Load(std::move(bytes), size)) return KvReadResult::Valid;
    Trace("kv: reading a store file", "not a valid store");
    return KvReadResult::Unreadable;
}

KvWriteResult WriteKvFile(const std::wstring& path, const KvStore::Snapshot& snapshot,
                          bool keepAside, const KvLimits& limits) {
    // A store the reader would reject whole must never take the place of a good file.
    if (snapshot.Count() > limits.maxEntries) {
        Trace("kv: writing a store file", "too many entries for the reader; not written");
        return KvWriteResult::Failed;
    }
    KvFileOps* custom = g_fileOps.load();
    KvFileOps& ops = custom ? *custom : DefaultFileOps();
    const std::wstring temporary = path + L".tmp";
    void* file = ops.CreateForWriting(temporary);
    if (!file) {
        TraceCode("kv: creating a temporary store file", GetLastError());
        return KvWriteResult::Failed;
    }
    bool written = false;
    try {
        FileSink sink(ops, file);
        written = WriteStore(sink, snapshot);
    } catch (...) {
        TraceCurrentException("kv: writing a store file");
        written = false;
    }
    // Only data that is on the disk may replace the store: a power cut after the move must find
    // the new contents, not an empty or zero-filled file.
    written = written && ops.FlushToDisk(file);
    const bool closed = ops.Close(file);
    if (!written || !closed) {
        Trace("kv: writing a store file", "a write, flush or close failed");
        return KvWriteResult::Failed;
    }
    if (keepAside) {
        const KvWriteResult kept = KeepAside(ops, path);
        if (kept != KvWriteResult::Written) return kept;
    }
    // Anything that has the store file open (a virus scanner, an indexer, a backup) makes the
    // replace fail for a moment.
    for (size_t attempt = 0;; ++attempt) {
        if (ops.Replace(temporary, path)) return KvWriteResult::Written;
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && !IsHeldElsewhere(error)) {
            TraceCode("kv: replacing a store file", error);
            return KvWriteResult::Failed;
        }
        if (attempt == std::size(kReplaceRetryDelaysMs)) {
            TraceCode("kv: replacing a store file, tried again later", error);
            return KvWriteResult::Blocked;
        }
        Sleep(kReplaceRetryDelaysMs[attempt]);
    }
}

void SetKvFolderForTesting(std::wstring folder) {
    auto& state = Folder();
    std::lock_guard lock(state.mutex);
    state.testFolder = folder.empty() ? folder : LongPathForm(folder);
}

void SetKvFileOpsForTesting(KvFileOps* ops) {
    g_fileOps = ops;
}

void SetKvReadObserverForTesting(std::function<void(const std::wstring&)> observer) {
    auto& state = Observer();
    std::lock_guard lock(state.mutex);
    state.observer = std::move(observer);
}

}  // namespace HalvotraWindows
