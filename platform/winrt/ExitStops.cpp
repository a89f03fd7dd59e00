#include "platform/winrt/ExitStops.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "common/Trace.h"

namespace winrt::impl {

namespace {

constexpr auto kExitWait = std::chrono::seconds(5);

class ExitRegistry {
public:
    static ExitRegistry& Get() {
        static ExitRegistry* const instance = [] {
            auto* made = new ExitRegistry();  // never destroyed: used by the exit handler
            std::atexit([] { Get().StopAllAndWait(); });
            return made;
        }();
        return *instance;
    }

    uint64_t Add(std::function<void()> stop) {
        std::lock_guard lock(m_mutex);
        const uint64_t id = ++m_last;
        m_stops.emplace(id, std::move(stop));
        return id;
    }

    void Remove(uint64_t id) noexcept {
        {
            std::lock_guard lock(m_mutex);
            m_stops.erase(id);
        }
        m_changed.notify_all();
    }

private:
    void StopAllAndWait() noexcept {
        std::vector<std::function<void()>> stops;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& [id, stop] : m_stops) stops.push_back(stop);
        }
        for (const auto& stop : stops) {
            try {
                stop();
            } catch (...) {
                HalvotraWindows::TraceCurrentException("stopping work at exit");
            }
        }
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, kExitWait, [this] { return m_stops.empty(); });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<uint64_t, std::function<void()>> m_stops;
    uint64_t m_last = 0;
};

}  // namespace

ExitStop::ExitStop(ExitStop&& other) noexcept : m_id(std::exchange(other.m_id, 0)) {}

ExitStop& ExitStop::operator=(ExitStop&& other) noexcept {
    if (this != &other) {
        Reset();
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void ExitStop::Reset() noexcept {
    if (const uint64_t id = std::exchange(m_id, 0)) ExitRegistry::Get().Remove(id);
}

ExitStop StopAtExit(std::function<void()> stop) {
    return ExitStop(ExitRegistry::Get().Add(std::move(stop)));
}

}  // namespace winrt::impl
