#pragma once
// A COM stream over a platform random-access stream, for the imaging and media stand-ins.
#include <windows.h>
#include <objidl.h>
#include <wrl/client.h>

#include "platform/winrt/StorageStreams.h"

namespace winrt::impl {

// A COM stream that reads, seeks and reports the size of a platform stream; writing is refused.
Microsoft::WRL::ComPtr<IStream> MakeComStream(
    Windows::Storage::Streams::IRandomAccessStream stream);

}  // namespace winrt::impl
