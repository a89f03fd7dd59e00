#pragma once
// What must be done before the process ends, in a fixed order, whichever way it ends: after the
// main window's message loop, or when the Windows session ends, which ends the process right
// after the main window has answered WM_ENDSESSION, with no exit path of its own.
#include <windows.h>

#include <initializer_list>

namespace HalvotraWindows {

using SessionEndStep = void (*)() noexcept;

// The steps, in the order they run; replaces any set before. Set at start-up, before the main
// window can be told that the session ends.
void SetSessionEndSteps(std::initializer_list<SessionEndStep> steps);

// Runs the steps in their order on the calling thread.
void RunSessionEndSteps() noexcept;

// Subclasses the window so that the steps run when it is told that the session ends
// (WM_ENDSESSION with wParam TRUE), before it answers. False when the subclass cannot be
// installed.
bool RunSessionEndStepsWhenSessionEnds(HWND window) noexcept;

}  // namespace HalvotraWindows
