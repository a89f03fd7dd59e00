#pragma once
// How downloadFile and uploadFile read their options object. No Windows header: pure rules.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/react/JSValue.h"

namespace HalvotraWindows {

// Caller-given headers, (name, value) in UTF-8, in the options object's key order (byte order of
// the names). Nothing is merged, trimmed or de-duplicated.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct DownloadOptions {
    std::string fromUrl;
    std::string toFile;
    HeaderList headers;
};

struct UploadOptions {
    std::string toUrl;
    std::string filePath;
    std::string method = "PUT";
    HeaderList headers;
};

// A value that is no object reads as an empty one; a missing or null text key reads "null";
// "method" counts only when it is a string; "headers" only when it is an object.
DownloadOptions ReadDownloadOptions(const Microsoft::ReactNative::JSValue& options);
UploadOptions ReadUploadOptions(const Microsoft::ReactNative::JSValue& options);

// POST only for exactly "POST"; every other text means PUT.
inline bool IsPostMethod(std::string_view method) {
    return method == "POST";
}

// "content-type" with ASCII letters compared without regard to case.
bool IsContentTypeName(std::string_view name);

}  // namespace HalvotraWindows
