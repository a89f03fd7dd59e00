#pragma once
// RNWinFS's HTTP transfers: a download into a local file and an upload of a local file, each an
// asynchronous routine that outlives the method call and settles the promise exactly once.
#include <string>

#include "modules/storage/transfers/HttpTransferOptions.h"
#include "platform/react/JSValue.h"
#include "platform/react/ReactPromise.h"
#include "platform/winrt/Async.h"

namespace HalvotraWindows {

// Read the options and start the transfer, which runs on the calling thread until its first
// wait. A failure while reading (in practice exhausted memory) rejects with "EINVAL".
void StartDownloadFile(
    const Microsoft::ReactNative::JSValue& options,
    const Microsoft::ReactNative::ReactPromise<Microsoft::ReactNative::JSValueObject>&
        promise) noexcept;
void StartUploadFile(
    const Microsoft::ReactNative::JSValue& options,
    const Microsoft::ReactNative::ReactPromise<Microsoft::ReactNative::JSValueObject>&
        promise) noexcept;

// GET fromUrl; the body goes to toFile through toFile + ".part". Resolves {statusCode,
// bytesWritten, jobId: 1} whatever the status; rejects "EWRITE" when the body cannot be stored,
// the platform error's message for URL and network failures, "EDOWNLOAD" for anything else.
winrt::fire_and_forget DownloadFileAsync(
    std::string fromUrl, std::string toFile, HeaderList headers,
    Microsoft::ReactNative::ReactPromise<Microsoft::ReactNative::JSValueObject> promise);

// PUT (or POST for exactly "POST") of the file at filePath, streamed from disk. Resolves
// {statusCode, jobId: 1, body} whatever the status ("body" empty when the answer cannot be read
// as text); rejects with the platform error's message, or "EUPLOAD".
winrt::fire_and_forget UploadFileAsync(
    std::string toUrl, std::string filePath, std::string method, HeaderList headers,
    Microsoft::ReactNative::ReactPromise<Microsoft::ReactNative::JSValueObject> promise);

}  // namespace HalvotraWindows
