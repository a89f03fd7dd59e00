#pragma once
// The pixels that the process's decoders hold at once. Each image's size is checked against the
// decoding budget by itself (ImageHeader.h), but calls run at once: six calls of 16384 x 16384
// would hold six such images together. Every decode of an image or a video frame first takes
// its pixels from this one budget and gives them back when it is done; a call whose pixels do
// not fit beside those taken waits for them, in the order the calls came (a large image is not
// passed over for ever by small ones), and a call that could never fit is refused at once.
// Waiting suspends the coroutine: no thread is held, however many calls wait.
#include <coroutine>
#include <cstdint>
#include <deque>
#include <mutex>

namespace winrt::Windows::Graphics::Imaging {

class PixelBudget;

// Pixels taken from a budget, given back when destroyed.
class PixelReservation {
public:
    PixelReservation() noexcept = default;
    PixelReservation(PixelReservation&& other) noexcept;
    PixelReservation& operator=(PixelReservation&& other) noexcept;
    PixelReservation(const PixelReservation&) = delete;
    PixelReservation& operator=(const PixelReservation&) = delete;
    ~PixelReservation();
    uint64_t Pixels() const noexcept { return m_pixels; }

private:
    friend class PixelBudget;
    PixelReservation(PixelBudget* budget, uint64_t pixels) noexcept
        : m_budget(budget), m_pixels(pixels) {}
    void Release() noexcept;
    PixelBudget* m_budget = nullptr;
    uint64_t m_pixels = 0;
};

class PixelBudget {
public:
    explicit PixelBudget(uint64_t capacity) noexcept : m_capacity(capacity) {}
    PixelBudget(const PixelBudget&) = delete;
    PixelBudget& operator=(const PixelBudget&) = delete;

    // The process's budget: kMaxSourcePixels (2^28, one image of the largest size admitted).
    static PixelBudget& Process();

    class Awaiter {
    public:
        bool await_ready();
        bool await_suspend(std::coroutine_handle<> handle);
        PixelReservation await_resume() noexcept { return PixelReservation(&m_budget, m_pixels); }

    private:
        friend class PixelBudget;
        Awaiter(PixelBudget& budget, uint64_t pixels) noexcept
            : m_budget(budget), m_pixels(pixels) {}
        PixelBudget& m_budget;
        uint64_t m_pixels;
    };
    // `co_await Reserve(pixels)` gives the reservation once the pixels fit, continuing on a
    // thread-pool thread when it had to wait. Throws hresult_error WINCODEC_ERR_IMAGESIZEOUTOFRANGE
    // at once when pixels exceed the whole capacity.
    Awaiter Reserve(uint64_t pixels);

    uint64_t Capacity() const;
    uint64_t Held() const;
    // The most pixels ever held at once.
    uint64_t MostHeld() const;
    size_t Waiting() const;
    // For tests: another capacity (waiters that now fit go on); the most held starts again from
    // what is held now.
    void SetCapacity(uint64_t capacity);

private:
    friend class PixelReservation;
    struct Waiter {
        uint64_t pixels;
        std::coroutine_handle<> handle;
    };
    bool TakeIfFirstAndFits(uint64_t pixels);
    void Release(uint64_t pixels);
    // Hands the pixels to the waiters at the front that now fit and resumes them.
    void GrantWaiters(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_mutex;
    uint64_t m_capacity;
    uint64_t m_held = 0;
    uint64_t m_mostHeld = 0;
    std::deque<Waiter> m_waiting;
};

}  // namespace winrt::Windows::Graphics::Imaging
