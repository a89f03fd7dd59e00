#pragma once
// RNWinKV: named key-value stores that answer from memory and are written back to their files by
// one background writer that gathers changes for up to 250 ms.
#include <string>

#include "platform/react/JSValue.h"
#include "platform/react/ModuleRegistrar.h"
#include "platform/react/ReactContext.h"

namespace HalvotraWindows {

// Writes every changed store now and waits for it, for the end of the program: without it the
// changes of the writer's last gathering wait would be lost. Waits for a pass already running.
void FlushKvStoresBeforeExit() noexcept;

class RNWinKV {
public:
    static void RegisterMembers(Microsoft::ReactNative::ModuleRegistrar<RNWinKV>& r);

    void Initialize(const Microsoft::ReactNative::ReactContext& context);
    Microsoft::ReactNative::JSValueObject getAllSync(std::string storeName);
    void set(std::string storeName, std::string key, std::string value);
    void remove(std::string storeName, std::string key);
    void clear(std::string storeName);
    void flush();
};

}  // namespace HalvotraWindows
