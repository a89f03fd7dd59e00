// Runs the real HalvotraWindows.exe from a folder laid out as shipped. Every started process is
// closed (WM_CLOSE, then TerminateProcess) before its test ends.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/Handles.h"

#include "tests/host/IconFile.h"

using HalvotraWindows::UniqueKernelHandle;
using HalvotraWindows::UniqueRegKey;
using HalvotraWindows::Testing::MakeIconBytes;
using HalvotraWindows::Testing::TempPath;
using HalvotraWindows::Testing::WriteFileBytes;

namespace {

constexpr wchar_t kFontsKey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

std::wstring WinePath(const char* unixPath) {
    std::wstring path = L"Z:";
    for (const char* p = unixPath; *p; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    return path;
}

// Pumps this thread's messages until pred() holds or the timeout passes.
bool WaitFor(const std::function<bool()>& pred,
             std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

struct WindowSearch {
    DWORD processId;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectHalvotraWindows(HWND hwnd, LPARAM lParam) {
    auto* search = reinterpret_cast<WindowSearch*>(lParam);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    wchar_t title[32] = {};
    GetWindowTextW(hwnd, title, 32);
    if ((search->processId == 0 || pid == search->processId) &&
        std::wstring(title) == L"Halvotra") {
        search->found.push_back(hwnd);
    }
    return TRUE;
}

std::vector<HWND> HalvotraWindowsOf(DWORD processId) {
    WindowSearch search{processId, {}};
    EnumWindows(CollectHalvotraWindows, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

class Program {
public:
    Program(const std::wstring& folder,
            const std::vector<std::pair<std::wstring, std::wstring>>& env = {}) {
        for (const auto& [name, value] : env) SetEnvironmentVariableW(name.c_str(), value.c_str());
        std::wstring exe = folder + L"\\HalvotraWindows.exe";
        std::wstring commandLine = L"\"" + exe + L"\"";
        STARTUPINFOW startup{sizeof(startup)};
        m_started = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                   nullptr, folder.c_str(), &startup, &m_process);
        if (m_started) {
            m_thread.Reset(m_process.hThread);
            m_processOwner.Reset(m_process.hProcess);
        }
        for (const auto& [name, value] : env) SetEnvironmentVariableW(name.c_str(), nullptr);
    }
    ~Program() {
        if (!m_started) return;
        if (WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT) {
            if (HWND window = Window()) PostMessageW(window, WM_CLOSE, 0, 0);
            if (!WaitFor([&] { return Exited(); }, std::chrono::seconds(10))) {
                TerminateProcess(m_process.hProcess, 99);
                WaitForSingleObject(m_process.hProcess, 10000);
            }
        }
    }
    bool Started() const { return m_started; }
    bool Exited() const { return WaitForSingleObject(m_process.hProcess, 0) == WAIT_OBJECT_0; }
    HWND Window() const {
        auto windows = HalvotraWindowsOf(m_process.dwProcessId);
        return windows.empty() ? nullptr : windows.front();
    }
    // The main window once the runtime shows it.
    HWND WaitForWindow() const {
        HWND window = nullptr;
        WaitFor([&] {
            window = Window();
            return (window && IsWindowVisible(window)) || Exited();
        });
        return window && IsWindowVisible(window) ? window : nullptr;
    }
    // Waits for the process to end; its exit code, or -1 when it still runs.
    long WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        if (!WaitFor([&] { return Exited(); }, timeout)) return -1;
        DWORD code = 0;
        GetExitCodeProcess(m_process.hProcess, &code);
        return static_cast<long>(code);
    }
    long Close() const {
        if (HWND window = Window()) PostMessageW(window, WM_CLOSE, 0, 0);
        return WaitForExit();
    }

private:
    bool m_started = false;
    PROCESS_INFORMATION m_process{};
    UniqueKernelHandle m_thread;
    UniqueKernelHandle m_processOwner;
};

std::wstring ChildText(HWND parent, const wchar_t* className) {
    HWND child = FindWindowExW(parent, nullptr, className, nullptr);
    wchar_t text[8192] = {};
    if (child) GetWindowTextW(child, text, 8192);
    return text;
}

SIZE WindowSize(HWND hwnd) {
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

bool HasDropTarget(HWND hwnd) {
    return GetPropW(hwnd, L"OleDropTargetInterface") || GetPropW(hwnd, L"WineMarshalledDropTarget");
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(HalvotraWindowsOf(0).empty()) << "another Halvotra window is open";
        folder = TempPath(L"halvotra-program-test");
        for (const wchar_t* sub : {L"", L"\\Bundle", L"\\Assets", L"\\Assets\\Fonts"}) {
            CreateDirectoryW((folder + sub).c_str(), nullptr);
        }
        ASSERT_TRUE(CopyFileW(WinePath(HALVOTRA_EXE_PATH).c_str(),
                              (folder + L"\\HalvotraWindows.exe").c_str(), FALSE));
        ASSERT_TRUE(WriteFileBytes(folder + L"\\Bundle\\index.windows.bundle", "//\n"));
        ASSERT_TRUE(CopyFileW((L"" HALVOTRA_TEST_FONT_DIR L"\\DejaVuSans.ttf"),
                              (folder + L"\\Assets\\Fonts\\HalvotraTestSans.ttf").c_str(), FALSE));
        ASSERT_TRUE(WriteFileBytes(folder + L"\\HalvotraWindows.ico", MakeIconBytes()));
        // Windows always has the user's fonts key; a fresh Wine prefix does not. The program
        // never creates it, so the test lays it out as a user's machine has it.
        UniqueRegKey fonts;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kFontsKey, 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, fonts.Put(), nullptr),
                  ERROR_SUCCESS);
        fonts.Reset();
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kFontsKey, L"HalvotraTestSans (TrueType)");
    }
    void TearDown() override {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kFontsKey, L"HalvotraTestSans (TrueType)");
    }
    std::wstring folder;
};

}  // namespace

TEST_F(ProgramTest, StartsTheConfiguredWindowAndEndsWithZero) {
    Program program(folder);
    ASSERT_TRUE(program.Started());
    HWND window = program.WaitForWindow();
    ASSERT_NE(window, nullptr);

    EXPECT_EQ(WindowSize(window).cx, 1000);
    EXPECT_EQ(WindowSize(window).cy, 1000);
    EXPECT_TRUE(HasDropTarget(window));

    const std::wstring text = ChildText(window, L"HalvotraReactRootView");
    EXPECT_NE(text.find(L"Component: Halvotra\r\n"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"Bundle root: file://" + folder + L"\\Bundle\\\r\n"), std::wstring::npos)
        << text;
    EXPECT_NE(text.find(L"Bundle file: index.windows\r\n"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"index.windows.bundle (3 bytes)"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"Fast refresh: off, direct debugger: off, developer support: off"),
              std::wstring::npos);
    const size_t svg = text.find(L"    RNSVG.ReactPackageProvider\r\n");
    const size_t ours = text.find(L"    Microsoft.ReactNative.IReactPackageProvider\r\n");
    ASSERT_NE(svg, std::wstring::npos) << text;
    EXPECT_GT(ours, svg);
    EXPECT_NE(ours, std::wstring::npos);

    // The minimum tracking size at the window's DPI.
    const UINT dpiRead = GetDpiForWindow(window);
    const int dpi = dpiRead ? static_cast<int>(dpiRead) : 96;
    SetWindowPos(window, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(WindowSize(window).cx, MulDiv(800, dpi, 96));
    EXPECT_EQ(WindowSize(window).cy, MulDiv(600, dpi, 96));

    // Fonts were installed for the user before the window appeared.
    wchar_t localAppData[MAX_PATH] = {};
    GetEnvironmentVariableW(L"LOCALAPPDATA", localAppData, MAX_PATH);
    const std::wstring installed =
        std::wstring(localAppData) + L"\\Microsoft\\Windows\\Fonts\\HalvotraTestSans.ttf";
    wchar_t value[MAX_PATH] = {};
    DWORD size = sizeof(value);
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kFontsKey, L"HalvotraTestSans (TrueType)",
                           RRF_RT_REG_SZ, nullptr, value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(value), installed);
    EXPECT_NE(GetFileAttributesW(installed.c_str()), INVALID_FILE_ATTRIBUTES);

    EXPECT_EQ(program.Close(), 0);
}

// Task managers, installers and updaters close a window with a sent message, which arrives while
// the message loop waits: the program must end all the same, freeing the single-instance mutex.
TEST_F(ProgramTest, AWindowClosedByAnotherProgramEndsTheProcessWithZero) {
    struct Case {
        const char* name;
        UINT message;
        WPARAM wParam;
    };
    for (const Case& c :
         {Case{"WM_CLOSE", WM_CLOSE, 0}, Case{"SC_CLOSE", WM_SYSCOMMAND, SC_CLOSE}}) {
        SCOPED_TRACE(c.name);
        Program program(folder);
        HWND window = program.WaitForWindow();
        ASSERT_NE(window, nullptr);
        DWORD_PTR result = 0;
        SendMessageTimeoutW(window, c.message, c.wParam, 0, SMTO_BLOCK, 5000, &result);
        EXPECT_EQ(program.WaitForExit(std::chrono::seconds(10)), 0);
        // A later start shows its own window instead of looking for a vanished one.
        Program next(folder);
        EXPECT_NE(next.WaitForWindow(), nullptr);
        EXPECT_EQ(next.Close(), 0);
    }
}

TEST_F(ProgramTest, ASecondStartRestoresTheFirstWindowAndExitsZero) {
    Program first(folder);
    HWND window = first.WaitForWindow();
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(WaitFor([&] { return IsIconic(window) != FALSE; }));

    Program second(folder);
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(second.WaitForExit(), 0);
    EXPECT_TRUE(WaitFor([&] { return !IsIconic(window); }, std::chrono::seconds(5)));
    EXPECT_FALSE(first.Exited());
    EXPECT_EQ(HalvotraWindowsOf(0).size(), 1u);
    EXPECT_EQ(first.Close(), 0);
}

TEST_F(ProgramTest, TheTitleSearchFindsAnotherProgramsWindowFirst) {
    // This process plays the running instance: it holds the mutex and owns a window with the title.
    const UniqueKernelHandle mutex(CreateMutexW(nullptr, FALSE, L"HalvotraWindowsSingleton"));
    ASSERT_TRUE(mutex);
    HWND impostor = CreateWindowExW(0, L"STATIC", L"Halvotra", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                                    nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(impostor, nullptr);
    ShowWindow(impostor, SW_SHOWMINIMIZED);
    ASSERT_TRUE(IsIconic(impostor));

    Program second(folder);
    EXPECT_EQ(second.WaitForExit(), 0);
    EXPECT_TRUE(WaitFor([&] { return !IsIconic(impostor); }, std::chrono::seconds(5)));
    DestroyWindow(impostor);
}

TEST_F(ProgramTest, ASecondStartWithNoWindowToFindExitsZeroAndShowsNothing) {
    const UniqueKernelHandle mutex(CreateMutexW(nullptr, FALSE, L"HalvotraWindowsSingleton"));
    ASSERT_TRUE(mutex);
    Program second(folder);
    EXPECT_EQ(second.WaitForExit(), 0);
    EXPECT_TRUE(HalvotraWindowsOf(0).empty());
}

TEST_F(ProgramTest, AMissingInteropLibraryStillStartsWithoutMinimumSizeOrDrops) {
    Program program(folder, {{L"HALVOTRA_FAKE_NO_FRAMEWORKUDK", L"1"}});
    HWND window = program.WaitForWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(HasDropTarget(window));
    SetWindowPos(window, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(WindowSize(window).cx, 300);
    EXPECT_EQ(WindowSize(window).cy, 200);
    EXPECT_EQ(program.Close(), 0);
}

TEST_F(ProgramTest, AMissingIconStillStarts) {
    ASSERT_TRUE(DeleteFileW((folder + L"\\HalvotraWindows.ico").c_str()));
    Program program(folder);
    HWND window = program.WaitForWindow();
    ASSERT_NE(window, nullptr);
    // Start-up went on past the icon: the window is titled, sized and shown by the runtime.
    EXPECT_EQ(WindowSize(window).cx, 1000);
    EXPECT_TRUE(HasDropTarget(window));
    EXPECT_EQ(program.Close(), 0);
}

TEST_F(ProgramTest, AnSvgProviderThatCannotBeActivatedEndsTheProcess) {
    Program program(folder,
                    {{L"HALVOTRA_FAKE_UNREGISTERED_CLASSES", L"RNSVG.ReactPackageProvider"}});
    ASSERT_TRUE(program.Started());
    const long code = program.WaitForExit();
    EXPECT_NE(code, -1);
    EXPECT_NE(code, 0);
    EXPECT_TRUE(HalvotraWindowsOf(0).empty());
}

namespace {

// The numbers of the executable's resources of one type.
std::vector<ULONG_PTR> ResourceIds(HMODULE image, LPCWSTR type) {
    std::vector<ULONG_PTR> ids;
    EnumResourceNamesW(
        image, type,
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) -> BOOL {
            reinterpret_cast<std::vector<ULONG_PTR>*>(found)->push_back(
                IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) : ~ULONG_PTR{0});
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&ids));
    return ids;
}

}  // namespace

// The application manifest as the system reads it when it starts the program: resource 1 of type
// RT_MANIFEST, made into an activation context. It asks for the invoking user's rights, names
// Windows 10 and 11 as supported, and leaves DPI awareness to start-up.
TEST(ProgramManifest, RunsAsInvokerOnWindows10And11AndSaysNothingOfDpi) {
    const std::wstring exe = WinePath(HALVOTRA_EXE_PATH);
    {
        const HMODULE image = LoadLibraryExW(
            exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(image, nullptr) << GetLastError();
        const HalvotraWindows::ScopeExit unload([image] { FreeLibrary(image); });
        EXPECT_EQ(ResourceIds(image, RT_MANIFEST), std::vector<ULONG_PTR>{1});
        const HRSRC found = FindResourceW(image, CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST);
        ASSERT_NE(found, nullptr);
        const HGLOBAL loaded = LoadResource(image, found);
        ASSERT_NE(loaded, nullptr);
        const std::string text(static_cast<const char*>(LockResource(loaded)),
                               SizeofResource(image, found));
        // The runtime classes are linked in, not served by DLLs beside the executable.
        EXPECT_EQ(text.find("activatableClass"), std::string::npos);
    }

    ACTCTXW request{sizeof(request)};
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = exe.c_str();
    request.lpResourceName = CREATEPROCESS_MANIFEST_RESOURCE_ID;
    const HANDLE context = CreateActCtxW(&request);
    ASSERT_NE(context, INVALID_HANDLE_VALUE) << GetLastError();
    const HalvotraWindows::ScopeExit release([context] { ReleaseActCtx(context); });

    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION runLevel{};
    ASSERT_TRUE(QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &runLevel,
                             sizeof(runLevel), nullptr))
        << GetLastError();
    EXPECT_EQ(runLevel.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
    EXPECT_EQ(runLevel.UiAccess, 0u);

    // Windows 10 since version 1903 and Wine 8 give each element a MaxVersionTested, which
    // mingw-w64 10's declaration lacks; the query's size tells which layout came back.
    struct Element {
        GUID id;
        ACTCTX_COMPATIBILITY_ELEMENT_TYPE type;
        ULONGLONG maxVersionTested;
    };
    struct Compatibility {
        DWORD elementCount;
        Element elements[4];
    } compatibility{};
    SIZE_T needed = 0;
    ASSERT_TRUE(QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext,
                             &compatibility, sizeof(compatibility), &needed))
        << GetLastError();
    ASSERT_EQ(compatibility.elementCount, 1u);
    ASSERT_EQ(needed, offsetof(Compatibility, elements) + sizeof(Element));
    // {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}: Windows 10, and Windows 11, which shares it.
    constexpr GUID kWindows10 = {
        0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
    EXPECT_TRUE(IsEqualGUID(compatibility.elements[0].id, kWindows10));
    EXPECT_EQ(compatibility.elements[0].type, ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS);

    struct Setting {
        const wchar_t* nameSpace;
        const wchar_t* name;
        const char* label;
    };
    for (const Setting& setting : {Setting{nullptr, L"dpiAware", "dpiAware"},
                                   Setting{L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                           L"dpiAwareness", "dpiAwareness"}}) {
        wchar_t value[64] = {};
        SIZE_T written = 0;
        EXPECT_FALSE(
            QueryActCtxSettingsW(0, context, setting.nameSpace, setting.name, value, 64, &written))
            << "declares " << setting.label;
    }
}
