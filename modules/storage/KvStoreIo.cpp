#include "modules/storage/KvStoreIo.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "common/AppFolders.h"
#include "common/Text.h"

namespace HalvotraWindows {

namespace {

// Large enough that a store costs few system calls, small enough to be no burden next to it.
constexpr size_t kIoBufferBytes = 1 << 20;
// Waits between attempts to replace a store file that something holds open: about 1.5 s in all.
constexpr DWORD kReplaceRetryDelaysMs[] = {10, 20, 40, 80, 150, 200, 250, 250, 250, 250};
// ReadFile and WriteFile take 32-bit sizes.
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
    if (!state.folder) state.folder = ResolveAppFolder({L"kv"}, {L"kv"});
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

class HandleCloser {
public:
    explicit HandleCloser(HANDLE handle) : m_handle(handle) {}
    ~HandleCloser() { CloseHandle(m_handle); }
    HandleCloser(const HandleCloser&) = delete;
    HandleCloser& operator=(const HandleCloser&) = delete;

private:
    HANDLE m_handle;
};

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

// Serves the decoder's many small reads from a buffer and its large ones straight from the file.
class FileSource final : public KvByteSource {
public:
    FileSource(HANDLE file, uint64_t size)
        : m_file(file),
          m_remaining(size),
          m_buffer(new char[static_cast<size_t>(std::min<uint64_t>(size, kIoBufferBytes))]),
          m_capacity(static_cast<size_t>(std::min<uint64_t>(size, kIoBufferBytes))) {}

    bool ReadExact(char* destination, size_t size) override {
        if (size > m_remaining) return false;
        const size_t fromBuffer = std::min(size, m_end - m_begin);
        std::memcpy(destination, m_buffer.get() + m_begin, fromBuffer);
        m_begin += fromBuffer;
        destination += fromBuffer;
        size -= fromBuffer;
        m_remaining -= fromBuffer;
        if (size == 0) return true;
        if (size >= m_capacity) {
            if (!ReadAll(m_file, destination, size)) return false;
            m_remaining -= size;
            return true;
        }
        // The buffer is empty here: refill it with as much as the file still has.
        const size_t fill = static_cast<size_t>(std::min<uint64_t>(m_capacity, m_remaining));
        if (!ReadAll(m_file, m_buffer.get(), fill)) return false;
        m_begin = 0;
        m_end = fill;
        std::memcpy(destination, m_buffer.get(), size);
        m_begin = size;
        m_remaining -= size;
        return true;
    }

    uint64_t Remaining() const override { return m_remaining; }

private:
    HANDLE m_file;
    uint64_t m_remaining;  // bytes of the file not yet handed out
    std::unique_ptr<char[]> m_buffer;
    size_t m_capacity;
    size_t m_begin = 0;
    size_t m_end = 0;
};

class FileSink final : public KvByteSink {
public:
    FileSink(KvFileOps& ops, void* file) : m_ops(ops), m_file(file), m_buffer(ThreadBuffer()) {}

    bool Write(const char* data, size_t size) override {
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
    // Kept for the thread's life: only the writer thread writes, and fresh memory for every pass
    // costs page faults on every pass.
    static char* ThreadBuffer() {
        thread_local std::unique_ptr<char[]> buffer(new char[kIoBufferBytes]);
        return buffer.get();
    }

    KvFileOps& m_ops;
    void* m_file;
    char* m_buffer;
    size_t m_used = 0;
};

}  // namespace

void* KvFileOps::CreateForWriting(const std::wstring& path) {
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

bool KvFileOps::Write(void* file, const char* data, size_t size) {
    while (size > 0) {
        const auto chunk = static_cast<DWORD>(std::min(size, kMaxIoChunk));
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr) || written != chunk) return false;
        data += written;
        size -= written;
    }
    return true;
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

std::wstring KvFilePath(std::string_view storeName) {
    return KvFolderFile(KvFileName(storeName));
}

std::wstring KvFolderFile(std::string_view fileName) {
    // File names are plain ASCII, so the conversion is exact.
    return JoinPath(KvFolder(), Utf8ToWide(fileName));
}

bool ReadKvFile(const std::wstring& path, KvEntries& entries) {
    NotifyRead(path);
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    HandleCloser closer(file);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) return false;
    FileSource source(file, static_cast<uint64_t>(size.QuadPart));
    return DecodeKvStore(source, entries);
}

void WriteKvFile(const std::wstring& path, const KvEntries& entries) {
    // A store the reader would reject whole must never take the place of a good file.
    if (!KvStoreFitsLimits(entries)) return;
    KvFileOps* custom = g_fileOps.load();
    KvFileOps& ops = custom ? *custom : DefaultFileOps();
    const std::wstring temporary = path + L".tmp";
    void* file = ops.CreateForWriting(temporary);
    if (!file) return;
    bool written = false;
    try {
        FileSink sink(ops, file);
        written = EncodeKvStore(entries, sink) && sink.Drain();
    } catch (...) {
        written = false;
    }
    // Only data that is on the disk may replace the store: a power cut after the move must find
    // the new contents, not an empty or zero-filled file.
    written = written && ops.FlushToDisk(file);
    const bool closed = ops.Close(file);
    if (!written || !closed) return;
    // Anything that has the store file open (a virus scanner, an indexer, a backup) makes the
    // replace fail for a moment; given up at once, the latest contents would wait for a change
    // that may never come.
    for (const DWORD delayMs : kReplaceRetryDelaysMs) {
        if (ops.Replace(temporary, path)) return;
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION &&
            error != ERROR_LOCK_VIOLATION) {
            return;
        }
        Sleep(delayMs);
    }
    ops.Replace(temporary, path);
}

void SetKvFolderForTesting(std::wstring folder) {
    auto& state = Folder();
    std::lock_guard lock(state.mutex);
    state.testFolder = std::move(folder);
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
