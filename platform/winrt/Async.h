#pragma once
// Awaitable asynchronous operations (C++20 coroutines).
//
// IAsyncOperation<T> and IAsyncAction are coroutine return types that start at once and run until
// their first wait; a copy of the handle shares the operation. Awaiting one resumes in the
// apartment of the awaiting thread: back on that very thread (through its message queue) when it
// is a single-threaded apartment, otherwise inline on the thread that completed the operation.
// A failure inside an operation travels to its awaiter as winrt::hresult_error (a standard-library
// failure becomes E_INVALIDARG, E_BOUNDS, E_OUTOFMEMORY or E_FAIL with its own text).
//
// fire_and_forget is the return type of a coroutine that nobody awaits. Such coroutines catch at
// their border, since nobody would learn of a failure that escapes it: one that still does is
// traced and ends only that coroutine, never the process. `co_await resume_background()` moves the
// rest of a coroutine onto the Win32 thread pool, where blocking work belongs, and
// `co_await resume_foreground(dispatcher)` onto the thread of a dispatcher (the runtime's UI
// dispatcher: the main thread).
//
// No Windows header here: the apartment and thread-pool calls live in Async.cpp.
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/Trace.h"

namespace winrt {

namespace impl {

// Where a suspended coroutine continues: captured on the awaiting thread.
class resume_context {
public:
    // The calling thread's apartment: its resume window when it is a single-threaded apartment
    // (created on first use), else the multithreaded apartment.
    static resume_context capture() noexcept;
    // Posted back to the captured thread, or run inline here for the multithreaded apartment (and
    // when the thread can no longer take messages).
    void resume(std::coroutine_handle<> handle) const noexcept;
    bool is_single_threaded() const noexcept { return m_window != nullptr; }

private:
    void* m_window = nullptr;
};

// The exception in flight as the platform failure an awaiter receives.
std::exception_ptr capture_platform_failure() noexcept;

// Runs handle.resume() on a thread-pool thread; throws hresult_error when it cannot be queued.
void submit_to_thread_pool(std::coroutine_handle<> handle);

// Throws the failure of a switch to a dispatcher that is missing or dropped the work:
// HRESULT_FROM_WIN32(ERROR_NO_TASK_QUEUE), 0x800701AB.
[[noreturn]] void throw_no_task_queue();

// The continuation a dispatcher holds for resume_foreground, shared by the copies of the work it
// posts. Run, it resumes the coroutine; dropped unrun once it has been posted (the dispatcher went
// away with its queue), it resumes the coroutine too, marked so that the switch fails there.
class foreground_continuation {
public:
    foreground_continuation(std::coroutine_handle<> handle, bool* dropped) noexcept
        : m_handle(handle), m_dropped(dropped) {}
    foreground_continuation(const foreground_continuation&) = delete;
    foreground_continuation& operator=(const foreground_continuation&) = delete;
    ~foreground_continuation() {
        if (m_posted.load(std::memory_order_acquire) && m_handle) {
            *m_dropped = true;
            m_handle.resume();
        }
    }
    void run() {
        if (const std::coroutine_handle<> handle = std::exchange(m_handle, nullptr))
            handle.resume();
    }
    void mark_posted() noexcept { m_posted.store(true, std::memory_order_release); }

private:
    std::coroutine_handle<> m_handle;
    bool* m_dropped;
    std::atomic<bool> m_posted{false};
};

template <class T>
struct result_slot {
    std::optional<T> value;
    void set(T v) { value.emplace(std::move(v)); }
    T get() const { return *value; }
};
template <>
struct result_slot<void> {
    void get() const noexcept {}
};

template <class T>
class async_state {
public:
    bool is_done() const noexcept { return m_done.load(std::memory_order_acquire); }

    // False when the operation has already finished: the caller continues at once.
    bool set_waiter(std::coroutine_handle<> waiter, resume_context context) {
        std::lock_guard lock(m_mutex);
        if (m_done.load(std::memory_order_relaxed)) return false;
        m_waiter = waiter;
        m_context = context;
        return true;
    }

    void complete() noexcept {
        std::coroutine_handle<> waiter;
        resume_context context;
        {
            std::lock_guard lock(m_mutex);
            m_done.store(true, std::memory_order_release);
            waiter = std::exchange(m_waiter, nullptr);
            context = m_context;
        }
        m_finished.notify_all();
        if (waiter) context.resume(waiter);
    }

    void wait() {
        std::unique_lock lock(m_mutex);
        m_finished.wait(lock, [this] { return m_done.load(std::memory_order_relaxed); });
    }

    T result() const {
        if (error) std::rethrow_exception(error);
        return slot.get();
    }

    result_slot<T> slot;
    std::exception_ptr error;

private:
    std::mutex m_mutex;
    std::condition_variable m_finished;
    std::atomic<bool> m_done{false};
    std::coroutine_handle<> m_waiter;
    resume_context m_context;
};

template <class T>
class promise_base {
public:
    std::suspend_never initial_suspend() const noexcept { return {}; }

    struct final_awaiter {
        bool await_ready() const noexcept { return false; }
        template <class Promise>
        void await_suspend(std::coroutine_handle<Promise> handle) const noexcept {
            // The frame goes first, so a waiter that resumes inline runs with it already freed.
            std::shared_ptr<async_state<T>> state = std::move(handle.promise().m_state);
            handle.destroy();
            state->complete();
        }
        void await_resume() const noexcept {}
    };
    final_awaiter final_suspend() const noexcept { return {}; }

    void unhandled_exception() noexcept { m_state->error = capture_platform_failure(); }

protected:
    std::shared_ptr<async_state<T>> m_state = std::make_shared<async_state<T>>();
};

template <class T>
class async_handle {
public:
    async_handle() noexcept = default;
    explicit async_handle(std::shared_ptr<async_state<T>> state) noexcept
        : m_state(std::move(state)) {}
    explicit operator bool() const noexcept { return m_state != nullptr; }

    bool IsDone() const noexcept { return m_state->is_done(); }

    // Blocks until the operation ends, then gives its result or throws its failure. Not for a
    // thread that has to keep pumping messages while it waits.
    T get() const {
        m_state->wait();
        return m_state->result();
    }

    struct awaiter {
        std::shared_ptr<async_state<T>> state;
        bool await_ready() const noexcept { return state->is_done(); }
        bool await_suspend(std::coroutine_handle<> handle) const {
            return state->set_waiter(handle, resume_context::capture());
        }
        T await_resume() const { return state->result(); }
    };
    awaiter operator co_await() const noexcept { return awaiter{m_state}; }

private:
    std::shared_ptr<async_state<T>> m_state;
};

}  // namespace impl

namespace Windows::Foundation {

template <class T>
class IAsyncOperation : public impl::async_handle<T> {
public:
    using impl::async_handle<T>::async_handle;

    class promise_type : public impl::promise_base<T> {
    public:
        IAsyncOperation get_return_object() const noexcept {
            return IAsyncOperation(this->m_state);
        }
        void return_value(T value) { this->m_state->slot.set(std::move(value)); }
    };
};

class IAsyncAction : public impl::async_handle<void> {
public:
    using impl::async_handle<void>::async_handle;

    class promise_type : public impl::promise_base<void> {
    public:
        IAsyncAction get_return_object() const noexcept { return IAsyncAction(this->m_state); }
        void return_void() const noexcept {}
    };
};

}  // namespace Windows::Foundation

// A coroutine that nobody awaits: it runs until its first wait inside the call, then on its own.
// Each one has a border of its own; a failure that still escapes it is traced and ends only that
// coroutine, never the process.
struct fire_and_forget {
    struct promise_type {
        fire_and_forget get_return_object() const noexcept { return {}; }
        std::suspend_never initial_suspend() const noexcept { return {}; }
        std::suspend_never final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        void unhandled_exception() const noexcept {
            HalvotraWindows::TraceCurrentException("fire_and_forget: escaped its border");
        }
    };
};

// `co_await resume_background();` continues on a thread-pool thread.
struct resume_background {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        impl::submit_to_thread_pool(handle);
    }
    void await_resume() const noexcept {}
};

// `co_await resume_foreground(dispatcher);` continues on the dispatcher's thread, behind the work
// posted to it before, also when the coroutine already runs there. The dispatcher is anything
// with `explicit operator bool`, and `Post(std::function<void()>)` that throws when it cannot take
// the work (the runtime's ReactDispatcher). The switch fails with hresult_error 0x800701AB when
// there is no dispatcher or it drops the work unrun, and with what Post throws; the coroutine
// then goes on where it was (for a dropped work: on the thread that dropped it).
//
// While it waits, the coroutine holds neither the dispatcher nor anything the work could keep
// alive: an object the coroutine uses after the switch is taken as a weak reference before it
// and checked after it, since it may have gone meanwhile.
template <class Dispatcher>
class resume_foreground {
public:
    explicit resume_foreground(Dispatcher dispatcher) noexcept(
        std::is_nothrow_move_constructible_v<Dispatcher>)
        : m_dispatcher(std::move(dispatcher)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        if (!m_dispatcher) impl::throw_no_task_queue();
        const Dispatcher dispatcher = std::move(m_dispatcher);
        auto continuation = std::make_shared<impl::foreground_continuation>(handle, &m_dropped);
        dispatcher.Post([continuation] { continuation->run(); });
        // From here on the coroutine may already be running on the dispatcher's thread: nothing
        // of this frame is touched again. When the dispatcher dropped its copies already, the
        // last reference goes below and resumes the coroutine on this thread.
        continuation->mark_posted();
    }
    void await_resume() const {
        if (m_dropped) impl::throw_no_task_queue();
    }

private:
    Dispatcher m_dispatcher;
    bool m_dropped = false;
};

}  // namespace winrt
