#pragma once
// A disk that fills up, through the seams of common/FileCopy.h: every write takes what still fits
// and then fails with ERROR_DISK_FULL, as a full disk does, and every copy writes half of its
// source to the target and gives it the source's attributes before failing the same way (what the
// system's copy leaves behind). A disk made with NewFiles::DoNotFit has no room left for one more
// file either: making one fails with ERROR_DISK_FULL, while an existing file still opens (and may
// be cut). One at a time per process.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/FileCopy.h"
#include "common/Handles.h"
#include "testkit/FileBytes.h"

namespace HalvotraWindows::Testing {

class FullDisk {
public:
    enum class NewFiles { Fit, DoNotFit };

    // Room for that many more bytes of writes.
    explicit FullDisk(int64_t room, NewFiles newFiles = NewFiles::Fit) {
        State().room = room;
        State().newFilesFit = newFiles == NewFiles::Fit;
        SetWriteFileForTesting(&Write);
        SetCopyFile2ForTesting(&Copy);
        SetCreateFileForTesting(&Create);
    }
    ~FullDisk() {
        SetWriteFileForTesting(nullptr);
        SetCopyFile2ForTesting(nullptr);
        SetCreateFileForTesting(nullptr);
        std::lock_guard lock(State().mutex);
        State().written.clear();
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // The files that writes and copies went to, as the system names them, in order.
    std::vector<std::wstring> WrittenFiles() const {
        std::lock_guard lock(State().mutex);
        return State().written;
    }

private:
    struct Shared {
        std::atomic<int64_t> room{0};
        std::atomic<bool> newFilesFit{true};
        std::mutex mutex;
        std::vector<std::wstring> written;
    };
    static Shared& State() {
        static Shared* const shared = new Shared();
        return *shared;
    }
    static void Note(std::wstring path) {
        std::lock_guard lock(State().mutex);
        State().written.push_back(std::move(path));
    }

    static BOOL WINAPI Write(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written,
                             LPOVERLAPPED overlapped) {
        wchar_t name[1024] = {};
        if (GetFinalPathNameByHandleW(file, name, 1024, 0) > 0) Note(name);
        const int64_t room = std::max<int64_t>(State().room.load(), 0);
        const auto take = static_cast<DWORD>(std::min<int64_t>(size, room));
        DWORD done = 0;
        if (take > 0 && !WriteFile(file, bytes, take, &done, overlapped)) return FALSE;
        State().room -= done;
        if (written) *written = done;
        if (done < size) {
            SetLastError(ERROR_DISK_FULL);
            return FALSE;
        }
        return TRUE;
    }

    // Whether making `path` would need room for a new file that the disk does not have.
    static bool NoRoomFor(PCWSTR path, DWORD disposition) {
        if (State().newFilesFit.load()) return false;
        if (disposition == CREATE_NEW) return true;
        const bool makes = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
        return makes && GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES;
    }

    static HANDLE WINAPI Create(LPCWSTR path, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE templateFile) {
        if (NoRoomFor(path, disposition)) {
            SetLastError(ERROR_DISK_FULL);
            return INVALID_HANDLE_VALUE;
        }
        return CreateFileW(path, access, share, security, disposition, flags, templateFile);
    }

    static HRESULT WINAPI Copy(PCWSTR from, PCWSTR to, void*) {
        const UniqueFileHandle source(
            CreateFileW(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!source) return HRESULT_FROM_WIN32(GetLastError());
        if (NoRoomFor(to, CREATE_ALWAYS)) return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
        const std::string bytes = ReadFileBytes(from);
        Note(to);
        if (!WriteFileBytes(to, bytes.substr(0, bytes.size() / 2)))
            return HRESULT_FROM_WIN32(GetLastError());
        SetFileAttributesW(to, GetFileAttributesW(from));
        return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    }
};

}  // namespace HalvotraWindows::Testing
