/*
 * Keeps a process-wide count of pixels held by decoders and queues callers, first come first
 * served, until their pixels fit. Reserve checks the request against the whole capacity. The
 * Awaiter then takes the pixels at once, or suspends its coroutine in m_waiting. A
 * PixelReservation returns its pixels when destroyed, and that return grants the waiters at the
 * front that now fit. m_held, m_capacity, m_mostHeld and m_waiting are read and changed only under
 * m_mutex.
 */
#include "platform/winrt/imaging/PixelBudget.h"

#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "codecs/ImageHeader.h"
#include "platform/winrt/Async.h"
#include "platform/winrt/Error.h"

namespace winrt::Windows::Graphics::Imaging {

// The moved-from reservation keeps no budget, so its destructor gives nothing back.
PixelReservation::PixelReservation(PixelReservation&& other) noexcept
    : m_budget(std::exchange(other.m_budget, nullptr)),
      m_pixels(std::exchange(other.m_pixels, 0)) {}

PixelReservation& PixelReservation::operator=(PixelReservation&& other) noexcept {
    if (this != &other) {
        Release();
        m_budget = std::exchange(other.m_budget, nullptr);
        m_pixels = std::exchange(other.m_pixels, 0);
    }
    return *this;
}

PixelReservation::~PixelReservation() {
    Release();
}

void PixelReservation::Release() noexcept {
    // Exchanging the budget pointer makes a second release, or the release of an empty
    // reservation, do nothing.
    if (PixelBudget* budget = std::exchange(m_budget, nullptr)) budget->Release(m_pixels);
    m_pixels = 0;
}

PixelBudget& PixelBudget::Process() {
    static PixelBudget budget(HalvotraWindows::kMaxSourcePixels);
    return budget;
}

PixelBudget::Awaiter PixelBudget::Reserve(uint64_t pixels) {
    // Only the capacity is checked here; a request that fits it but not the room left waits in the
    // queue instead.
    if (pixels > Capacity()) throw hresult_error(WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    return Awaiter(*this, pixels);
}

bool PixelBudget::Awaiter::await_ready() {
    // Never taken while anyone is queued, so a small request cannot pass a large one that is
    // already waiting.
    return m_budget.TakeIfFirstAndFits(m_pixels);
}

bool PixelBudget::Awaiter::await_suspend(std::coroutine_handle<> handle) {
    std::unique_lock lock(m_budget.m_mutex);
    // Room may have come since await_ready looked.
    if (m_budget.m_waiting.empty() && m_budget.m_held + m_pixels <= m_budget.m_capacity) {
        m_budget.m_held += m_pixels;
        m_budget.m_mostHeld = std::max(m_budget.m_mostHeld, m_budget.m_held);
        return false;
    }
    // Returning true suspends the coroutine; GrantWaiters resumes it once its pixels have been
    // counted as held.
    m_budget.m_waiting.push_back({m_pixels, handle});
    return true;
}

bool PixelBudget::TakeIfFirstAndFits(uint64_t pixels) {
    const std::lock_guard lock(m_mutex);
    if (!m_waiting.empty() || m_held + pixels > m_capacity) return false;
    m_held += pixels;
    m_mostHeld = std::max(m_mostHeld, m_held);
    return true;
}

void PixelBudget::Release(uint64_t pixels) {
    std::unique_lock lock(m_mutex);
    m_held -= pixels;
    GrantWaiters(lock);
}

void PixelBudget::GrantWaiters(std::unique_lock<std::mutex>& lock) {
    std::vector<std::coroutine_handle<>> granted;
    // Granting stops at the first waiter that does not fit. With capacity 100, 70 held and a queue
    // of 50 then 10, both of them wait.
    while (!m_waiting.empty() && m_held + m_waiting.front().pixels <= m_capacity) {
        m_held += m_waiting.front().pixels;
        m_mostHeld = std::max(m_mostHeld, m_held);
        granted.push_back(m_waiting.front().handle);
        m_waiting.pop_front();
    }
    // The lock is dropped before resuming, so a resumed coroutine can reserve or release without
    // blocking on this mutex.
    lock.unlock();
    // On the thread pool: the releasing call goes on with its own work meanwhile.
    for (const std::coroutine_handle<> handle : granted) {
        try {
            impl::submit_to_thread_pool(handle);
        } catch (...) {
            // If the thread pool refuses the handle, the waiter is resumed here instead of being
            // lost, since its pixels are already counted.
            handle.resume();
        }
    }
}

uint64_t PixelBudget::Capacity() const {
    const std::lock_guard lock(m_mutex);
    return m_capacity;
}

uint64_t PixelBudget::Held() const {
    const std::lock_guard lock(m_mutex);
    return m_held;
}

uint64_t PixelBudget::MostHeld() const {
    const std::lock_guard lock(m_mutex);
    return m_mostHeld;
}

size_t PixelBudget::Waiting() const {
    const std::lock_guard lock(m_mutex);
    return m_waiting.size();
}

void PixelBudget::SetCapacity(uint64_t capacity) {
    std::unique_lock lock(m_mutex);
    m_capacity = capacity;
    m_mostHeld = m_held;
    GrantWaiters(lock);
}

}  // namespace winrt::Windows::Graphics::Imaging
