#pragma once
// The handle a promise method settles. Copies share one state: the first Resolve or Reject wins,
// from any thread; when the last copy goes away unsettled, the promise rejects with
// "Promise destroyed.".
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/react/JSValue.h"

namespace Microsoft::ReactNative {

// The rejection record JavaScript receives: {"code", "message", "userInfo"}.
struct ReactError {
    std::string Code{"EUNSPECIFIED"};
    std::string Message{"Error not specified."};
    JSValueObject UserInfo;

    JSValue ToJSValue() const {
        JSValueObject error;
        error["code"] = Code;
        error["message"] = Message;
        error["userInfo"] = UserInfo;
        return JSValue(std::move(error));
    }
};

using MethodResultCallback = std::function<void(JSValue)>;

class ReactPromiseBase {
public:
    ReactPromiseBase(MethodResultCallback resolve, MethodResultCallback reject)
        : m_state(std::make_shared<State>(std::move(resolve), std::move(reject))) {}

    // A rejection with a message alone carries the code "EUNSPECIFIED".
    void Reject(const char* message) const noexcept { Reject(std::string(message)); }
    void Reject(const std::string& message) const noexcept {
        ReactError error;
        error.Message = message;
        Reject(error);
    }
    void Reject(const ReactError& error) const noexcept {
        if (m_state->TryTake()) m_state->reject(error.ToJSValue());
    }

protected:
    void ResolveValue(JSValue value) const noexcept {
        if (m_state->TryTake()) m_state->resolve(std::move(value));
    }

private:
    struct State {
        State(MethodResultCallback res, MethodResultCallback rej)
            : resolve(std::move(res)), reject(std::move(rej)) {}
        ~State() {
            if (TryTake()) {
                ReactError error;
                error.Message = "Promise destroyed.";
                reject(error.ToJSValue());
            }
        }
        bool TryTake() noexcept { return !settled.exchange(true); }

        std::atomic<bool> settled{false};
        MethodResultCallback resolve;
        MethodResultCallback reject;
    };
    std::shared_ptr<State> m_state;
};

template <class T>
class ReactPromise : public ReactPromiseBase {
public:
    using ReactPromiseBase::ReactPromiseBase;
    using ValueType = T;
    void Resolve(const T& value) const noexcept { ResolveValue(JSValue(value)); }
};

template <>
class ReactPromise<void> : public ReactPromiseBase {
public:
    using ReactPromiseBase::ReactPromiseBase;
    using ValueType = void;
    void Resolve() const noexcept { ResolveValue(JSValue()); }
};

}  // namespace Microsoft::ReactNative
