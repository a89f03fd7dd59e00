#pragma once
// Windows Runtime activation by class name: the runtime library and the packages beside the
// executable make their classes known here, and a projected type's default constructor asks for a
// new instance by the class's full name.
//
// Test seams (the platform's own state, never a program setting):
// - Environment variable HALVOTRA_FAKE_UNREGISTERED_CLASSES: class names separated by ";" whose
//   activation fails with REGDB_E_CLASSNOTREG, as when their library is missing. Read on every
//   activation.
// - SetActivationFailureForTesting does the same from inside a test process, with any code.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace winrt {

// The base of every activatable object; an object offers an interface when it derives from it.
struct IInspectable {
    virtual ~IInspectable() = default;
    virtual std::wstring GetRuntimeClassName() const = 0;
};

using ActivationFactory = std::function<std::shared_ptr<IInspectable>()>;

// Makes a class activatable (a later registration of the same name replaces the earlier one).
void RegisterActivatableClass(std::wstring className, ActivationFactory factory);

// A new instance of the class. Throws winrt::hresult_error: REGDB_E_CLASSNOTREG when no such class
// is registered, the factory's own failure otherwise.
std::shared_ptr<IInspectable> ActivateInstance(std::wstring_view className);

// The object's interface T, or empty when the object does not offer it.
template <class T>
std::shared_ptr<T> try_as(const std::shared_ptr<IInspectable>& object) {
    return std::dynamic_pointer_cast<T>(object);
}

// Makes every activation of the class fail with `code`; S_OK removes the failure.
void SetActivationFailureForTesting(std::wstring className, HRESULT code);

}  // namespace winrt
