#pragma once
// Reads what this process writes with OutputDebugString, the way a debug-output viewer does: by
// the system's shared "DBWIN" buffer and its two events. Lines of other processes are passed
// over (and released at once, so that they are not held up). One program at a time may listen:
// the buffer is shared by every process of the session.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Handles.h"

namespace HalvotraWindows::Testing {

class DebugOutputListener {
public:
    DebugOutputListener() {
        m_bufferReady.Reset(CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY"));
        m_dataReady.Reset(CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY"));
        m_mapping.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                           kBufferSize, L"DBWIN_BUFFER"));
        if (!m_bufferReady || !m_dataReady || !m_mapping) return;
        m_view = static_cast<const char*>(MapViewOfFile(m_mapping.Get(), FILE_MAP_READ, 0, 0, 0));
        if (!m_view) return;
        m_thread = std::thread([this] { Listen(); });
    }
    ~DebugOutputListener() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_view) UnmapViewOfFile(m_view);
    }
    DebugOutputListener(const DebugOutputListener&) = delete;
    DebugOutputListener& operator=(const DebugOutputListener&) = delete;

    bool Listening() const { return m_thread.joinable(); }

    // Waits until this process has written a line holding the text; the lines so far otherwise.
    bool WaitForLine(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            for (const std::string& line : Lines()) {
                if (line.find(text) != std::string::npos) return true;
            }
            Sleep(5);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    static constexpr DWORD kBufferSize = 4096;

    void Listen() {
        SetEvent(m_bufferReady.Get());
        while (!m_stop) {
            if (WaitForSingleObject(m_dataReady.Get(), 20) != WAIT_OBJECT_0) continue;
            DWORD process = 0;
            memcpy(&process, m_view, sizeof process);
            const char* text = m_view + sizeof process;
            const std::string line(text, strnlen(text, kBufferSize - sizeof process));
            if (process == GetCurrentProcessId()) {
                std::lock_guard lock(m_mutex);
                m_lines.push_back(line);
            }
            SetEvent(m_bufferReady.Get());
        }
    }

    UniqueKernelHandle m_bufferReady;
    UniqueKernelHandle m_dataReady;
    UniqueKernelHandle m_mapping;
    const char* m_view = nullptr;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::thread m_thread;
};

}  // namespace HalvotraWindows::Testing
