// What a notification's options and a click's arguments read as, on hostile values. Options that
// are no object read as nothing; a text option reads as the string given, "" when missing or
// null, a number as its digits; the call id only from a "data" object; a notification is an
// incoming call exactly when its category is the call category and it names a call. A click's
// action and call id come back as the UTF-8 the module put in, well formed whatever the platform
// hands back; a missing action is a click on the body, and only the body and Answer raise the
// window.
#include <map>
#include <string>

#include "common/Text.h"
#include "fuzz/FuzzText.h"
#include "fuzz/FuzzValue.h"
#include "modules/notifications/NotificationOptions.h"

using namespace HalvotraWindows;
using namespace HalvotraWindows::Fuzzing;
using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueObject;
using Microsoft::ReactNative::JSValueType;

namespace {

constexpr const char* kTextKeys[] = {"id", "title", "subtitle", "body", "categoryId"};

// A value for an option: mostly the kinds JavaScript sends, sometimes anything.
JSValue ConsumeOption(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:
            return JSValue(input.ConsumeRandomLengthString(24));
        case 1:
            return JSValue(input.ConsumeBool() ? kIncomingCallCategory : "call");
        case 2:
            return JSValue(input.ConsumeIntegral<int64_t>());
        case 3:
            return JSValue();
        default:
            return ConsumeJSValue(input, 2);
    }
}

// What a text option must read as, where the answer is plain: a string, nothing, or a whole
// number.
bool ReadsAs(const JSValue& value, const std::string& read) {
    switch (value.Type()) {
        case JSValueType::Null:
            return read.empty();
        case JSValueType::String:
            return read == *value.TryGetString();
        case JSValueType::Int64:
            return read == std::to_string(*value.TryGetInt64());
        default:
            return true;
    }
}

void CheckOptions(FuzzedDataProvider& input) {
    JSValueObject object;
    for (const char* key : kTextKeys) {
        if (input.ConsumeBool()) object[key] = ConsumeOption(input);
    }
    if (input.ConsumeBool()) {
        object["data"] = input.ConsumeBool()
                             ? JSValue(JSValueObject{{"callId", ConsumeOption(input)}})
                             : ConsumeOption(input);
    }
    if (input.ConsumeBool()) object["silent"] = ConsumeOption(input);
    if (input.ConsumeBool()) object[input.ConsumeRandomLengthString(8)] = ConsumeOption(input);
    const JSValue options(object);
    const NotificationOptions read = ReadNotificationOptions(options);

    const std::string* fields[] = {&read.id, &read.title, &read.subtitle, &read.body,
                                   &read.categoryId};
    for (size_t i = 0; i < std::size(kTextKeys); ++i)
        HALVOTRA_FUZZ_CHECK(ReadsAs(options[kTextKeys[i]], *fields[i]));
    const JSValue& data = options["data"];
    if (data.TryGetObject())
        HALVOTRA_FUZZ_CHECK(ReadsAs(data["callId"], read.callId));
    else
        HALVOTRA_FUZZ_CHECK(read.callId.empty());
    const JSValue& silent = options["silent"];
    if (silent.Type() == JSValueType::Boolean)
        HALVOTRA_FUZZ_CHECK(read.silent == *silent.TryGetBoolean());
    if (silent.IsNull()) HALVOTRA_FUZZ_CHECK(!read.silent);
    HALVOTRA_FUZZ_CHECK(read.IsIncomingCall() ==
                        (read.categoryId == "HALVOTRA_INCOMING_CALL" && !read.callId.empty()));

    // Anything but an object reads as no options at all.
    const JSValue other = ConsumeJSValue(input);
    if (!other.TryGetObject()) {
        const NotificationOptions none = ReadNotificationOptions(other);
        HALVOTRA_FUZZ_CHECK(none.id.empty() && none.title.empty() && none.subtitle.empty() &&
                            none.body.empty() && none.categoryId.empty() && none.callId.empty() &&
                            !none.silent && !ReadSuppressWhenVisible(other));
    }
}

void CheckClick(FuzzedDataProvider& input) {
    // The arguments as the module writes them, from UTF-8, beside others the platform may add.
    std::map<std::wstring, std::wstring> arguments;
    static constexpr const char* kActions[] = {"open", "answer", "decline", "", "Answer"};
    std::string action;
    if (input.ConsumeBool()) {
        action = input.ConsumeBool() ? input.PickValueInArray(kActions)
                                     : input.ConsumeRandomLengthString(12);
        arguments[L"action"] = Utf8ToWide(action);
    }
    const std::string callId = input.ConsumeRandomLengthString(24);
    if (!callId.empty() || input.ConsumeBool()) arguments[L"callId"] = Utf8ToWide(callId);
    arguments[WithCaseFlips(input, L"action")] = ConsumeUtf16Units(input, 8);
    if (input.ConsumeBool()) arguments[ConsumeUtf16Units(input, 8)] = ConsumeUtf16Units(input, 8);

    const NotificationClick click = ReadNotificationClick(arguments);
    const auto action16 = arguments.find(L"action");
    if (action16 == arguments.end()) {
        HALVOTRA_FUZZ_CHECK(click.action == "open");
    } else if (action16->second == Utf8ToWide(action)) {
        HALVOTRA_FUZZ_CHECK(click.action == ToWellFormedUtf8(action));
    }
    HALVOTRA_FUZZ_CHECK(IsWellFormedUtf8(click.action) && IsWellFormedUtf8(click.callId));
    const auto callId16 = arguments.find(L"callId");
    if (callId16 == arguments.end())
        HALVOTRA_FUZZ_CHECK(click.callId.empty());
    else if (callId16->second == Utf8ToWide(callId))
        HALVOTRA_FUZZ_CHECK(click.callId == ToWellFormedUtf8(callId));
    HALVOTRA_FUZZ_CHECK(click.RaisesWindow() ==
                        (click.action == "open" || click.action == "answer"));
    HALVOTRA_FUZZ_CHECK(click.ReachesJavaScript() == !click.callId.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    CheckOptions(input);
    CheckClick(input);
    return 0;
}
