// The running-instance search by image path, against another process that runs from a
// "HalvotraWindows.exe" and holds hidden windows.
#include "host/SingleInstance.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/FileSystem.h"
#include "common/Handles.h"
#include "tests/host/IconFile.h"

using HalvotraWindows::FindRunningInstanceProc;
using HalvotraWindows::UniqueKernelHandle;
using HalvotraWindows::Testing::TempPath;

namespace {

std::wstring WinePath(const char* unixPath) {
    std::wstring path = L"Z:";
    for (const char* p = unixPath; *p; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    return path;
}

struct WindowsOf {
    DWORD processId;
    std::vector<HWND> found;  // in enumeration order
};

BOOL CALLBACK CollectWindowsOf(HWND hwnd, LPARAM lParam) {
    auto* search = reinterpret_cast<WindowsOf*>(lParam);
    DWORD processId = 0;
    GetWindowThreadProcessId(hwnd, &processId);
    if (processId == search->processId) search->found.push_back(hwnd);
    return TRUE;
}

// The holder program, run as "HalvotraWindows.exe" from a folder of its own, until it goes.
class RunningInstance {
public:
    explicit RunningInstance(const std::wstring& mode) {
        const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" + mode;
        m_folder = TempPath(L"halvotra-single-instance-" + tag);
        CreateDirectoryW(m_folder.c_str(), nullptr);
        const std::wstring exe = m_folder + L"\\HalvotraWindows.exe";
        if (!CopyFileW(WinePath(HALVOTRA_INSTANCE_HOLDER_PATH).c_str(), exe.c_str(), FALSE)) return;
        const std::wstring ready = L"halvotra-holder-ready-" + tag;
        const std::wstring release = L"halvotra-holder-release-" + tag;
        m_ready.Reset(CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
        m_release.Reset(CreateEventW(nullptr, TRUE, FALSE, release.c_str()));
        std::wstring commandLine = L"\"" + exe + L"\" " + mode + L" " + ready + L" " + release;
        STARTUPINFOW startup{sizeof(startup)};
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &process)) {
            return;
        }
        m_process.Reset(process.hProcess);
        const UniqueKernelHandle thread(process.hThread);
        m_processId = process.dwProcessId;
        HANDLE waits[] = {m_ready.Get(), m_process.Get()};
        m_running = WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
    }
    ~RunningInstance() {
        if (m_release) SetEvent(m_release.Get());
        if (m_process && WaitForSingleObject(m_process.Get(), 10000) != WAIT_OBJECT_0) {
            TerminateProcess(m_process.Get(), 9);
            WaitForSingleObject(m_process.Get(), 10000);
        }
        HalvotraWindows::RemovePath(m_folder);
    }
    bool Running() const { return m_running; }
    std::vector<HWND> Windows() const {
        WindowsOf search{m_processId, {}};
        EnumWindows(CollectWindowsOf, reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

private:
    std::wstring m_folder;
    UniqueKernelHandle m_ready;
    UniqueKernelHandle m_release;
    UniqueKernelHandle m_process;
    DWORD m_processId = 0;
    bool m_running = false;
};

HWND SearchByImagePath() {
    HWND found = nullptr;
    EnumWindows(FindRunningInstanceProc, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::wstring TitleOf(HWND window) {
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    return title;
}

// The search wants the window the user sees: a hidden window of the running instance, even one
// that comes first in the enumeration, is never the one brought forward.
TEST(SingleInstance, TheImagePathSearchPassesOverHiddenWindows) {
    {
        RunningInstance instance(L"hidden");
        ASSERT_TRUE(instance.Running());
        const std::vector<HWND> windows = instance.Windows();
        ASSERT_FALSE(windows.empty());
        for (HWND window : windows) ASSERT_FALSE(IsWindowVisible(window));
        EXPECT_EQ(SearchByImagePath(), nullptr);
    }
    {
        RunningInstance instance(L"hidden-above-visible");
        ASSERT_TRUE(instance.Running());
        // In enumeration order the hidden window comes before the visible one.
        HWND hidden = nullptr;
        HWND visible = nullptr;
        for (HWND window : instance.Windows()) {
            if (!hidden && TitleOf(window) == L"holder hidden") hidden = window;
            if (TitleOf(window) == L"holder visible") {
                visible = window;
                break;
            }
        }
        ASSERT_NE(hidden, nullptr);
        ASSERT_NE(visible, nullptr);
        ASSERT_FALSE(IsWindowVisible(hidden));
        ASSERT_TRUE(IsWindowVisible(visible));
        EXPECT_EQ(SearchByImagePath(), visible);
    }
}

}  // namespace
