// The JSValue conversions on values built from hostile bytes: every reading rule answers without
// fault, and equal values read alike.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/FuzzText.h"
#include "platform/react/JSValue.h"

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueArray;
using Microsoft::ReactNative::JSValueObject;

namespace {

JSValue MakeValue(FuzzedDataProvider& input, int depth) {
    switch (input.ConsumeIntegralInRange<int>(0, depth > 3 ? 4 : 6)) {
        case 0:
            return JSValue();
        case 1:
            return JSValue(input.ConsumeBool());
        case 2:
            return JSValue(input.ConsumeIntegral<int64_t>());
        case 3:
            return JSValue(input.ConsumeFloatingPoint<double>());
        case 4:
            return JSValue(input.ConsumeRandomLengthString(64));
        case 5: {
            JSValueArray array;
            for (int n = input.ConsumeIntegralInRange<int>(0, 4); n > 0; --n) {
                array.push_back(MakeValue(input, depth + 1));
            }
            return JSValue(std::move(array));
        }
        default: {
            JSValueObject object;
            for (int n = input.ConsumeIntegralInRange<int>(0, 4); n > 0; --n) {
                object[input.ConsumeRandomLengthString(16)] = MakeValue(input, depth + 1);
            }
            return JSValue(std::move(object));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const JSValue value = MakeValue(input, 0);
    const std::string text = value.AsString();
    const std::string parameter = value.AsParameterString();
    const bool flag = value.AsBoolean();
    const double number = value.AsDouble();
    const double parameterNumber = value.AsParameterDouble();
    value[input.ConsumeRandomLengthString(16)].AsString();
    const JSValue copy = value;
    HALVOTRA_FUZZ_CHECK(copy.AsString() == text && copy.AsParameterString() == parameter);
    HALVOTRA_FUZZ_CHECK(copy.AsBoolean() == flag);
    HALVOTRA_FUZZ_CHECK(copy.AsDouble() == number ||
                        (number != number && copy.AsDouble() != copy.AsDouble()));
    HALVOTRA_FUZZ_CHECK(copy.AsParameterDouble() == parameterNumber ||
                        (parameterNumber != parameterNumber));
    return 0;
}
