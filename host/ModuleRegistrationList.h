#pragma once
#include "platform/react/ModuleRegistrar.h"

namespace HalvotraWindows {

// Head of the module registration list: the last linked node first.
Microsoft::ReactNative::ModuleRegistration* ModuleRegistrationListHead() noexcept;

}  // namespace HalvotraWindows
