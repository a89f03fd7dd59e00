#include "modules/storage/transfers/HttpTransfers.h"

#include <windows.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common/FileCopy.h"
#include "common/FileSystem.h"
#include "common/PathText.h"
#include "common/Text.h"
#include "common/Trace.h"
#include "modules/storage/files/PathRules.h"
#include "platform/react/RejectFailure.h"
#include "platform/winrt/Error.h"
#include "platform/winrt/http/Http.h"
#include "platform/winrt/storage/StorageFile.h"
#include "platform/winrt/Uri.h"

namespace HalvotraWindows {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueObject;
using Microsoft::ReactNative::ReactPromise;
using winrt::Windows::Foundation::Uri;
using winrt::Windows::Storage::StorageFile;
using namespace winrt::Windows::Web::Http;

namespace {

// Downloads to one target take turns at writing the part file and moving it over the target:
// they share the part file's name, and interleaved writes would leave a mix of both bodies. The
// one that takes its turn last leaves its whole body in the target.
class TargetLocks {
public:
    static std::shared_ptr<std::mutex> For(const std::wstring& target) {
        static std::mutex mutex;
        static std::map<std::wstring, std::weak_ptr<std::mutex>> locks;
        const std::wstring key = Key(target);
        std::lock_guard guard(mutex);
        std::erase_if(locks, [](const auto& entry) { return entry.second.expired(); });
        auto& slot = locks[key];
        auto lock = slot.lock();
        if (!lock) {
            lock = std::make_shared<std::mutex>();
            slot = lock;
        }
        return lock;
    }

private:
    // Relative and absolute spellings of one file, in any letter case, share a key.
    static std::wstring Key(const std::wstring& target) {
        std::wstring key = target;
        const DWORD needed = GetFullPathNameW(target.c_str(), 0, nullptr, nullptr);
        if (needed > 0) {
            std::wstring full(needed, L'\0');
            const DWORD written = GetFullPathNameW(target.c_str(), needed, full.data(), nullptr);
            if (written > 0 && written < needed) key.assign(full.data(), written);
        }
        if (!key.empty()) CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
        return key;
    }
};

enum class StoreOutcome { Stored, NotWritten, NotMoved };

// Writes the body to target + ".part" and moves that over the target. A part file that could not
// be made, written whole or moved is removed, and the target keeps its content: the download
// rejects, and a whole body left under a name of its own (beside a folder of the target's name,
// say) would only take up room that nobody reclaims.
StoreOutcome StoreBody(const std::wstring& target, const uint8_t* bytes, size_t size) {
    const std::wstring part = target + L".part";
    const std::shared_ptr<std::mutex> lock = TargetLocks::For(target);
    std::lock_guard guard(*lock);
    // A part file that was cut short (a full disk) is removed by the write itself.
    const HRESULT written = WriteNewFile(part, bytes, size, /*flushToDisk=*/false);
    if (FAILED(written)) return StoreOutcome::NotWritten;
    if (!MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        if (const DWORD removed = RemoveEntry(part); removed != ERROR_SUCCESS)
            TraceCode("downloadFile: removing the part file", removed);
        return StoreOutcome::NotMoved;
    }
    return StoreOutcome::Stored;
}

}  // namespace

winrt::fire_and_forget DownloadFileAsync(std::string fromUrl, std::string toFile,
                                         HeaderList headers, ReactPromise<JSValueObject> promise) {
    try {
        const HttpClient client;
        const Uri uri(Utf8ToWide(fromUrl));
        const HttpRequestMessage request(HttpMethod::Get(), uri);
        for (const auto& [name, value] : headers) {
            if (!request.Headers().TryAppendWithoutValidation(Utf8ToWide(name),
                                                              Utf8ToWide(value))) {
                Trace("downloadFile header not sent", name);
            }
        }
        const HttpResponseMessage response = co_await client.SendRequestAsync(request);
        const auto status = static_cast<int64_t>(response.StatusCode());
        const auto buffer = co_await response.Content().ReadAsBufferAsync();

        // The target is looked at only once the whole body has arrived. The file is written
        // straight from the received buffer: a byte copy of it would double the memory a large
        // body holds and add the time of touching that much fresh memory.
        const std::wstring target = NormalizeFsPath(toFile);
        // A device name would take the body and report it stored; a NUL would cut the path short
        // and store it elsewhere.
        if (!NamesAFile(target) || !NamesAFile(target + L".part")) {
            promise.Reject("EWRITE");
            co_return;
        }
        CreateParentFolder(target);
        if (StoreBody(target, buffer.data(), buffer.Length()) != StoreOutcome::Stored) {
            promise.Reject("EWRITE");
            co_return;
        }
        JSValueObject result;
        result["statusCode"] = status;
        result["bytesWritten"] = static_cast<double>(buffer.Length());
        result["jobId"] = int64_t{1};
        promise.Resolve(result);
    } catch (...) {
        RejectFailure(promise, "EDOWNLOAD");
    }
}

winrt::fire_and_forget UploadFileAsync(std::string toUrl, std::string filePath, std::string method,
                                       HeaderList headers, ReactPromise<JSValueObject> promise) {
    try {
        // The file is looked up and opened before the URL is made.
        const StorageFile file =
            co_await StorageFile::GetFileFromPathAsync(NormalizeFsPath(filePath));
        const auto stream = co_await file.OpenReadAsync();
        const HttpStreamContent content = HttpStreamContent::CreateFromInputStream(stream);
        const Uri uri(Utf8ToWide(toUrl));
        const HttpRequestMessage request(
            IsPostMethod(method) ? HttpMethod::Post() : HttpMethod::Put(), uri);
        for (const auto& [name, value] : headers) {
            const bool taken = IsContentTypeName(name)
                                   ? content.Headers().TryAppendWithoutValidation(Utf8ToWide(name),
                                                                                  Utf8ToWide(value))
                                   : request.Headers().TryAppendWithoutValidation(
                                         Utf8ToWide(name), Utf8ToWide(value));
            if (!taken) Trace("uploadFile header not sent", name);
        }
        request.Content(content);
        const HttpClient client;
        const HttpResponseMessage response = co_await client.SendRequestAsync(request);
        const auto status = static_cast<int64_t>(response.StatusCode());

        std::string body;
        try {
            body = WideToUtf8(co_await response.Content().ReadAsStringAsync());
        } catch (...) {
            TraceCurrentException("uploadFile response text");
            body.clear();
        }
        JSValueObject result;
        result["statusCode"] = status;
        result["jobId"] = int64_t{1};
        result["body"] = std::move(body);
        promise.Resolve(result);
    } catch (...) {
        RejectFailure(promise, "EUPLOAD");
    }
}

namespace {

// Reads a transfer's options and starts it with its own copy of the promise. A failure in either
// (in practice exhausted memory, also for the coroutine's frame) rejects, before the transfer
// could settle anything.
template <typename Options>
void StartTransfer(const JSValue& options, const ReactPromise<JSValueObject>& promise,
                   Options (*readOptions)(const JSValue&),
                   void (*start)(Options&&, ReactPromise<JSValueObject>&&)) noexcept {
    try {
        Options read = readOptions(options);
        ReactPromise<JSValueObject> copy(promise);
        start(std::move(read), std::move(copy));
    } catch (...) {
        RejectFailure(promise, "EINVAL", PlatformText::Word);
    }
}

}  // namespace

void StartDownloadFile(const JSValue& options,
                       const ReactPromise<JSValueObject>& promise) noexcept {
    StartTransfer<DownloadOptions>(options, promise, &ReadDownloadOptions,
                                   [](DownloadOptions&& read, ReactPromise<JSValueObject>&& copy) {
                                       DownloadFileAsync(std::move(read.fromUrl),
                                                         std::move(read.toFile),
                                                         std::move(read.headers), std::move(copy));
                                   });
}

void StartUploadFile(const JSValue& options, const ReactPromise<JSValueObject>& promise) noexcept {
    StartTransfer<UploadOptions>(
        options, promise, &ReadUploadOptions,
        [](UploadOptions&& read, ReactPromise<JSValueObject>&& copy) {
            UploadFileAsync(std::move(read.toUrl), std::move(read.filePath), std::move(read.method),
                            std::move(read.headers), std::move(copy));
        });
}

}  // namespace HalvotraWindows
