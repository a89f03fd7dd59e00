#pragma once
// The event fields of the stand-ins: a list of handlers that an event source owns, one per event.
// Adding a handler gives a token (or a revoker that removes it when destroyed); the source raises
// by taking a copy of the list and calling each copy with no lock held, so a handler may add or
// remove handlers, and one removed while a raise is under way may still be called once, as on the
// platform.
//
//   winrt::event<Handler> m_ended;                           // in the source
//   event_token token = m_ended.add(handler);                // MediaEnded(handler)
//   m_ended.remove(token);                                   // MediaEnded(token)
//   event_revoker revoker = m_ended.add(auto_revoke, handler);
//   for (const auto& handler : m_ended.handlers()) handler(sender, args);
//
// No Windows header.
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace winrt {

// Names one handler of one event; 0 names none.
struct event_token {
    int64_t value = 0;
    explicit operator bool() const noexcept { return value != 0; }
};

// Asks for a revoker instead of a token.
struct auto_revoke_t {};
inline constexpr auto_revoke_t auto_revoke{};

namespace impl {
// What a revoker needs of an event's list, whatever the handler's type.
class event_list_base {
public:
    virtual ~event_list_base() = default;
    virtual void remove(event_token token) noexcept = 0;
};
}  // namespace impl

// Removes one handler when destroyed or revoked; does nothing once its event is gone. Move-only.
class event_revoker {
public:
    event_revoker() noexcept = default;
    event_revoker(std::weak_ptr<impl::event_list_base> list, event_token token) noexcept
        : m_list(std::move(list)), m_token(token) {}
    event_revoker(event_revoker&& other) noexcept
        : m_list(std::move(other.m_list)), m_token(std::exchange(other.m_token, {})) {}
    event_revoker& operator=(event_revoker&& other) noexcept {
        if (this != &other) {
            revoke();
            m_list = std::move(other.m_list);
            m_token = std::exchange(other.m_token, {});
        }
        return *this;
    }
    event_revoker(const event_revoker&) = delete;
    event_revoker& operator=(const event_revoker&) = delete;
    ~event_revoker() { revoke(); }

    void revoke() noexcept {
        if (const auto list = std::exchange(m_list, {}).lock()) list->remove(m_token);
        m_token = {};
    }
    explicit operator bool() const noexcept { return static_cast<bool>(m_token); }

private:
    std::weak_ptr<impl::event_list_base> m_list;
    event_token m_token;
};

template <class Handler>
class event {
public:
    event() : m_list(std::make_shared<list>()) {}
    event(const event&) = delete;
    event& operator=(const event&) = delete;

    event_token add(Handler handler) { return m_list->add(std::move(handler)); }
    event_revoker add(auto_revoke_t, Handler handler) {
        const event_token token = add(std::move(handler));
        return event_revoker(m_list, token);
    }
    void remove(event_token token) noexcept { m_list->remove(token); }
    void clear() noexcept { m_list->clear(); }
    // A copy of the handlers, in the order they were added, for a raise to call.
    std::vector<Handler> handlers() const { return m_list->copy(); }

private:
    class list final : public impl::event_list_base {
    public:
        event_token add(Handler handler) {
            std::lock_guard lock(m_mutex);
            const event_token token{++m_last};
            m_handlers.emplace_back(token.value, std::move(handler));
            return token;
        }
        void remove(event_token token) noexcept override {
            std::lock_guard lock(m_mutex);
            std::erase_if(m_handlers,
                          [token](const auto& entry) { return entry.first == token.value; });
        }
        void clear() noexcept {
            std::lock_guard lock(m_mutex);
            m_handlers.clear();
        }
        std::vector<Handler> copy() const {
            std::lock_guard lock(m_mutex);
            std::vector<Handler> copies;
            copies.reserve(m_handlers.size());
            for (const auto& entry : m_handlers) copies.push_back(entry.second);
            return copies;
        }

    private:
        mutable std::mutex m_mutex;
        std::vector<std::pair<int64_t, Handler>> m_handlers;
        int64_t m_last = 0;
    };

    std::shared_ptr<list> m_list;
};

}  // namespace winrt
