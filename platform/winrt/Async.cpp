#include "platform/winrt/Async.h"

#include <windows.h>
#include <objbase.h>

#include "common/MessageWindow.h"
#include "platform/winrt/Error.h"

namespace winrt::impl {

namespace {

constexpr UINT kResumeMessage = WM_APP + 0x3B;
constexpr wchar_t kResumeWindowClass[] = L"HalvotraAsyncResume";

LRESULT CALLBACK ResumeWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kResumeMessage) {
        std::coroutine_handle<>::from_address(reinterpret_cast<void*>(lParam)).resume();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// One message-only window per single-threaded apartment thread, made on its first await and
// destroyed when the thread ends. A message-only window (rather than a thread message) keeps
// continuations running while the thread sits in a modal loop that drops thread messages.
class ResumeWindow {
public:
    ResumeWindow()
        : m_window(HalvotraWindows::CreateMessageOnlyWindow(kResumeWindowClass, ResumeWindowProc)) {
    }
    ~ResumeWindow() {
        if (m_window) DestroyWindow(m_window);
    }
    ResumeWindow(const ResumeWindow&) = delete;
    ResumeWindow& operator=(const ResumeWindow&) = delete;
    HWND get() const noexcept { return m_window; }

private:
    HWND m_window = nullptr;
};

bool IsSingleThreadedApartment() noexcept {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (FAILED(CoGetApartmentType(&type, &qualifier))) return false;
    return type == APTTYPE_STA || type == APTTYPE_MAINSTA;
}

void CALLBACK RunOnPool(PTP_CALLBACK_INSTANCE, void* context) {
    std::coroutine_handle<>::from_address(context).resume();
}

}  // namespace

resume_context resume_context::capture() noexcept {
    resume_context context;
    if (IsSingleThreadedApartment()) {
        try {
            thread_local ResumeWindow window;
            context.m_window = window.get();
        } catch (...) {
            // Without a window the thread is treated as the multithreaded apartment.
        }
    }
    return context;
}

void resume_context::resume(std::coroutine_handle<> handle) const noexcept {
    if (m_window && PostMessageW(static_cast<HWND>(m_window), kResumeMessage, 0,
                                 reinterpret_cast<LPARAM>(handle.address()))) {
        return;
    }
    // The multithreaded apartment, or a thread that has gone away: continuing here beats leaving
    // the coroutine suspended forever with whatever it owns.
    handle.resume();
}

std::exception_ptr capture_platform_failure() noexcept {
    try {
        return std::make_exception_ptr(to_hresult_error());
    } catch (...) {
        return std::current_exception();
    }
}

void submit_to_thread_pool(std::coroutine_handle<> handle) {
    if (!TrySubmitThreadpoolCallback(RunOnPool, handle.address(), nullptr)) throw_last_error();
}

void throw_no_task_queue() {
    constexpr DWORD kNoTaskQueue = 427;  // ERROR_NO_TASK_QUEUE, which mingw-w64 does not name
    throw_hresult(HRESULT_FROM_WIN32(kNoTaskQueue));
}

}  // namespace winrt::impl
