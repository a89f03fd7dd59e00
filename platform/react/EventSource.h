#pragma once
// A process-wide event that native code raises from any thread and that one module object at a
// time receives: the object created last binds itself in its initialiser and keeps the revoker
// as a member, so that its destruction lets the event go unless a newer object has taken it.
//
//   EventSource<JSValueArray> fileDropSource{"fileDrop"};            // at namespace scope
//   m_fileDrop = fileDropSource.Bind(weak_from_this(), &M::ForwardFileDrop);   // in Initialize
//   fileDropSource.Raise(std::move(entries));                          // anywhere
//
// The binding holds the object weakly: a raise that runs while the runtime destroys the object
// on another thread reaches nothing. A raise never throws: whatever the receiver throws (the
// runtime failing to emit, out of memory) is traced and dropped, since the code that raises is
// a platform callback or a worker that has nobody to hand the failure to.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "common/Trace.h"

namespace HalvotraWindows {

class EventRevoker;

namespace detail {

// What a revoker needs of its source, whatever the event's arguments.
class EventBinding {
public:
    EventBinding(const EventBinding&) = delete;
    EventBinding& operator=(const EventBinding&) = delete;

protected:
    EventBinding() = default;
    ~EventBinding() = default;

    // Clears the handler under the lock when `binding` is still the current one.
    void Revoke(uint64_t binding) noexcept {
        std::lock_guard lock(m_mutex);
        if (binding == 0 || binding != m_current) return;
        m_current = 0;
        ClearHandler();
    }
    virtual void ClearHandler() noexcept = 0;

    mutable std::mutex m_mutex;
    uint64_t m_current = 0;  // 0: nothing bound
    uint64_t m_last = 0;

private:
    friend class HalvotraWindows::EventRevoker;
};

}  // namespace detail

// Undoes one binding when destroyed, unless another binding has replaced it since. Move-only.
class EventRevoker {
public:
    EventRevoker() noexcept = default;
    EventRevoker(EventRevoker&& other) noexcept
        : m_source(std::exchange(other.m_source, nullptr)),
          m_binding(std::exchange(other.m_binding, 0)) {}
    EventRevoker& operator=(EventRevoker&& other) noexcept {
        if (this != &other) {
            Revoke();
            m_source = std::exchange(other.m_source, nullptr);
            m_binding = std::exchange(other.m_binding, 0);
        }
        return *this;
    }
    ~EventRevoker() { Revoke(); }

    void Revoke() noexcept {
        if (m_source) std::exchange(m_source, nullptr)->Revoke(m_binding);
        m_binding = 0;
    }

private:
    template <class... Args>
    friend class EventSource;
    EventRevoker(detail::EventBinding* source, uint64_t binding) noexcept
        : m_source(source), m_binding(binding) {}

    detail::EventBinding* m_source = nullptr;
    uint64_t m_binding = 0;
};

template <class... Args>
class EventSource final : public detail::EventBinding {
public:
    using Handler = std::function<void(Args...)>;

    // `name` names the event in traces; a literal.
    explicit EventSource(const char* name) noexcept : m_name(name) {}

    // Binds the event to a member of the object: a function taking the arguments, or an event
    // field (a std::function) that is called when it is set. Replaces any earlier binding.
    template <class M, class Member>
    [[nodiscard]] EventRevoker Bind(std::weak_ptr<M> owner, Member M::*member) {
        Handler handler = [owner = std::move(owner), member](Args... args) {
            const std::shared_ptr<M> strong = owner.lock();
            if (!strong) return;
            if constexpr (std::is_member_function_pointer_v<Member M::*>) {
                ((*strong).*member)(std::forward<Args>(args)...);
            } else if ((*strong).*member) {
                ((*strong).*member)(std::forward<Args>(args)...);
            }
        };
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
        m_current = ++m_last;
        return EventRevoker(this, m_current);
    }

    // A copy of the current handler, taken under the lock; empty when nothing is bound.
    Handler Copy() const {
        std::lock_guard lock(m_mutex);
        return m_handler;
    }
    bool IsBound() const {
        std::lock_guard lock(m_mutex);
        return static_cast<bool>(m_handler);
    }

    // Calls the bound handler, outside the lock, with the arguments; nothing when none is bound.
    void Raise(Args... args) const noexcept {
        try {
            const Handler handler = Copy();
            if (handler) handler(std::forward<Args>(args)...);
        } catch (...) {
            TraceCurrentException(m_name);
        }
    }

private:
    void ClearHandler() noexcept override { m_handler = nullptr; }

    const char* m_name;
    Handler m_handler;
};

}  // namespace HalvotraWindows
