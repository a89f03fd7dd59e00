#pragma once
// Work of the stand-ins that has to end before the process does: a thread still inside the audio
// client or a decoder when the process exits can die in their teardown and take the exit with it.
// Whatever starts such work registers how to stop it and holds the registration while it runs.
//
// The one rule, at process exit (std::atexit: after the program's main returns, or on exit()):
// every registered stop is called, then the exit waits, at most 5 s in all, until every
// registration has been let go. A stop that ends its work before it returns lets its registration
// go itself (a recording's capture); one that can only ask lets it go when the work has ended (a
// playback's thread). A stop holds its object weakly and runs on the exiting thread with no lock
// of the registry held; it must not throw (what it throws is traced).
//
// A process ended by the end of the Windows session never gets here: what must be finished then
// (a recording's index) is a session-end step of the program's (common/SessionEnd.h).
#include <cstdint>
#include <functional>

namespace winrt::impl {

// One registration; letting it go (Reset, destruction) takes it out of the registry. Move-only.
class ExitStop {
public:
    ExitStop() noexcept = default;
    ExitStop(ExitStop&& other) noexcept;
    ExitStop& operator=(ExitStop&& other) noexcept;
    ~ExitStop() { Reset(); }
    ExitStop(const ExitStop&) = delete;
    ExitStop& operator=(const ExitStop&) = delete;

    void Reset() noexcept;

private:
    friend ExitStop StopAtExit(std::function<void()> stop);
    explicit ExitStop(uint64_t id) noexcept : m_id(id) {}
    uint64_t m_id = 0;
};

// Registers `stop` to run at process exit.
[[nodiscard]] ExitStop StopAtExit(std::function<void()> stop);

}  // namespace winrt::impl
