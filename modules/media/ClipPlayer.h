#pragma once
// The one player of the process: plays a local file or a URL, one clip at a time, whichever
// module object asked for it, and tells its state and, while it plays, its position. Its state
// outlives every module object and is guarded by a lock of its own.
#include <chrono>
#include <exception>
#include <functional>
#include <string>

#include "platform/react/EventSource.h"
#include "platform/winrt/Async.h"

namespace HalvotraWindows {

// What the player tells, raised from the thread that asked, a platform event thread or a progress
// thread, with no lock held: its state ("playing", "paused" or "stopped"), and about every 100 ms
// while it plays, its position and its clip's length in milliseconds.
extern EventSource<const std::string&> playerStateSource;
extern EventSource<double, double> playerProgressSource;

// Plays the clip at `source` (a URL whose text begins with "http", or a path or "file://" URL) in
// a new player that replaces the current one, and tells "playing". Calls `started` once the start
// counts as made: after "playing" (and before the "stopped" of a clip whose end or failure came
// before "playing" was told), or when a later start or stop closed its player before it could
// play. A failure otherwise leaves nothing of the start and calls `failed` with it. Answers through
// the functions it is given rather than through an operation to await: the answer comes between two
// things the player tells, and an awaited operation would hand every failure over as a platform
// failure.
winrt::fire_and_forget PlayClip(std::string source, std::function<void()> started,
                                std::function<void(std::exception_ptr failure)> failed);

// Pause the current player, if any, and tell "paused".
void PauseClip();
// Plays the current player on, if any, with a new progress thread, and tells "playing"; ends the
// player and tells "stopped" when no progress thread can be had.
void ResumeClip();
// Ends the current player, if any, and its progress, and tells "stopped".
void StopClip();
// Moves the current player, if any, to the position in seconds.
void SeekClip(double seconds);

// Test seams of the progress thread (nullptr: none). The start hook runs just before each progress
// thread is created, and whatever it throws is what creating the thread throws. The wait observer
// sees each wait the thread asks for between two polls; the wait itself still happens.
using ProgressThreadStartHook = void (*)();
void SetProgressThreadStartHookForTesting(ProgressThreadStartHook hook);
using ProgressWaitObserver = void (*)(std::chrono::milliseconds wait);
void SetProgressWaitObserverForTesting(ProgressWaitObserver observer);

}  // namespace HalvotraWindows
