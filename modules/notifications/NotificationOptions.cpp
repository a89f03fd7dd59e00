#include "modules/notifications/NotificationOptions.h"

#include "common/Text.h"

namespace HalvotraWindows {

using Microsoft::ReactNative::JSValue;

namespace {

std::string ReadText(const JSValue& value) {
    return value.IsNull() ? std::string() : value.AsString();
}

}  // namespace

bool ReadSuppressWhenVisible(const JSValue& options) noexcept {
    return options["suppressWhenVisible"].AsBoolean();
}

NotificationOptions ReadNotificationOptions(const JSValue& options) {
    // Indexing anything but an object gives Null, so other values read as an empty object.
    NotificationOptions read;
    read.id = ReadText(options["id"]);
    read.title = ReadText(options["title"]);
    read.subtitle = ReadText(options["subtitle"]);
    read.body = ReadText(options["body"]);
    read.categoryId = ReadText(options["categoryId"]);
    const JSValue& data = options["data"];
    if (data.TryGetObject()) read.callId = ReadText(data["callId"]);
    read.silent = options["silent"].AsBoolean();
    return read;
}

NotificationClick ReadNotificationClick(const std::map<std::wstring, std::wstring>& arguments) {
    NotificationClick click;
    if (const auto action = arguments.find(kActionArgument); action != arguments.end())
        click.action = WideToUtf8(action->second);
    if (const auto callId = arguments.find(kCallIdArgument); callId != arguments.end())
        click.callId = WideToUtf8(callId->second);
    return click;
}

}  // namespace HalvotraWindows
