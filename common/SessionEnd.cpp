/*
 * Keeps one process-wide list of plain function pointers under a mutex. SetSessionEndSteps
 * replaces the list, and RunSessionEndSteps calls each step in order while holding the lock. A
 * window subclass calls RunSessionEndSteps when WM_ENDSESSION arrives with wParam nonzero. Nothing
 * clears the list, so each run calls every step again. A step must not call either function,
 * because the mutex is not recursive.
 */
#include "common/SessionEnd.h"

#include <commctrl.h>

#include <mutex>
#include <vector>

namespace HalvotraWindows {

namespace {

constexpr UINT_PTR kSessionEndSubclassId = 0xB4FE;

struct Steps {
    std::mutex mutex;
    std::vector<SessionEndStep> inOrder;
};

Steps& SessionEnd() {
    // A function-local static is built on first use, with thread-safe initialization, whichever
    // function reaches it first.
    static Steps steps;
    return steps;
}

LRESULT CALLBACK SessionEndSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR, DWORD_PTR) {
    if (message == WM_ENDSESSION && wParam) RunSessionEndSteps();
    if (message == WM_NCDESTROY)
        RemoveWindowSubclass(window, SessionEndSubclassProc, kSessionEndSubclassId);
    // Every message is passed on, WM_ENDSESSION included after the steps, so the window still
    // answers it as before.
    return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace

void SetSessionEndSteps(std::initializer_list<SessionEndStep> steps) {
    Steps& state = SessionEnd();
    std::lock_guard lock(state.mutex);
    state.inOrder.assign(steps);
}

void RunSessionEndSteps() noexcept {
    Steps& state = SessionEnd();
    std::lock_guard lock(state.mutex);
    for (const SessionEndStep step : state.inOrder) step();
}

bool RunSessionEndStepsWhenSessionEnds(HWND window) noexcept {
    return window && SetWindowSubclass(window, SessionEndSubclassProc, kSessionEndSubclassId, 0);
}

}  // namespace HalvotraWindows
