/*
 * Turns a transfer's JavaScript options object into DownloadOptions or UploadOptions. Text fields
 * are read with AsString; an upload's method changes from its default only for a string; headers
 * are collected from an object's entries in iteration order. IsContentTypeName lets the uploader
 * put that header on the content instead of the request.
 */
#include "modules/storage/transfers/HttpTransferOptions.h"

namespace HalvotraWindows {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueObject;

namespace {

HeaderList ReadHeaders(const JSValue& headers) {
    HeaderList list;
    if (const JSValueObject* object = headers.TryGetObject()) {
        for (const auto& [name, value] : *object) list.emplace_back(name, value.AsString());
    }
    return list;
}

}  // namespace

DownloadOptions ReadDownloadOptions(const JSValue& options) {
    DownloadOptions read;
    read.fromUrl = options["fromUrl"].AsString();
    read.toFile = options["toFile"].AsString();
    read.headers = ReadHeaders(options["headers"]);
    return read;
}

UploadOptions ReadUploadOptions(const JSValue& options) {
    UploadOptions read;
    read.toUrl = options["toUrl"].AsString();
    read.filePath = options["filePath"].AsString();
    if (const std::string* method = options["method"].TryGetString()) read.method = *method;
    read.headers = ReadHeaders(options["headers"]);
    return read;
}

bool IsContentTypeName(std::string_view name) {
    constexpr std::string_view kName = "content-type";
    if (name.size() != kName.size()) return false;
    // Only A to Z are lowered; every other byte, non-ASCII included, must match exactly.
    // "Content-Type" matches, while "Content-Type " fails at once on its 13-character length.
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kName[i]) return false;
    }
    return true;
}

}  // namespace HalvotraWindows
