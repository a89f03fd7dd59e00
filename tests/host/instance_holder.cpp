// A stand-in for a running instance in the single-instance tests, copied beside them as
// "HalvotraWindows.exe" so that its image path is the program's:
//   instance_holder hidden <ready-event> <release-event>
//       one top-level window of the holder's class that is never shown
//   instance_holder hidden-above-visible <ready-event> <release-event>
//       a shown window and, above it in the z-order, a hidden one of the same class
// It signals ready-event once its windows exist and ends when release-event is signalled (or
// after a minute).
#include <windows.h>

#include <string>

namespace {

constexpr wchar_t kClassName[] = L"HalvotraInstanceHolder";

HWND MakeWindow(const wchar_t* title) {
    return CreateWindowExW(0, kClassName, title, WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    const std::wstring mode = argv[1];
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    if (!RegisterClassW(&windowClass)) return 3;
    if (mode == L"hidden-above-visible") {
        HWND visible = MakeWindow(L"holder visible");
        if (!visible) return 3;
        ShowWindow(visible, SW_SHOWNOACTIVATE);
    } else if (mode != L"hidden") {
        return 2;
    }
    HWND hidden = MakeWindow(L"holder hidden");
    if (!hidden) return 3;
    SetWindowPos(hidden, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
    if (!ready || !release) return 4;
    SetEvent(ready);
    const ULONGLONG end = GetTickCount64() + 60000;
    while (GetTickCount64() < end) {
        const DWORD wait = MsgWaitForMultipleObjects(1, &release, FALSE, 100, QS_ALLINPUT);
        if (wait == WAIT_OBJECT_0) break;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    return 0;
}
