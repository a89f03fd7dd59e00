/*
 * Starts Media Foundation at most once per process; the mutex makes concurrent first callers call
 * MFStartup only once.
 */
#include "platform/winrt/media/MediaCommon.h"

#include <mfapi.h>

#include <mutex>

#include "platform/winrt/Error.h"

namespace winrt::Windows::Media::impl {

void EnsureMediaFoundation() {
    static std::mutex mutex;
    static bool started = false;
    std::lock_guard lock(mutex);
    if (started) return;
    // A failed start throws before started is set, so a later call tries again.
    check_hresult(MFStartup(MF_VERSION, MFSTARTUP_FULL));
    started = true;
}

}  // namespace winrt::Windows::Media::impl
