// The JSValue conversions on values built from hostile bytes: every reading rule answers without
// fault, equal values read alike, NaN and the infinities read as their JavaScript names, and a
// double written as text reads back as itself, to the digits the text keeps.
#include <cmath>
#include <limits>

#include "fuzz/FuzzText.h"
#include "fuzz/FuzzValue.h"

using namespace HalvotraWindows::Fuzzing;
using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueType;

namespace {

bool SameNumber(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

void CheckDouble(double d) {
    const JSValue value(d);
    const std::string text = value.AsString();
    const std::string parameter = value.AsParameterString();
    if (std::isnan(d)) {
        HALVOTRA_FUZZ_CHECK(text == "NaN" && parameter == "NaN");
        HALVOTRA_FUZZ_CHECK(!value.AsBoolean());
    } else if (std::isinf(d)) {
        HALVOTRA_FUZZ_CHECK(text == (d > 0 ? "Infinity" : "-Infinity") && parameter == text);
        HALVOTRA_FUZZ_CHECK(value.AsBoolean());
    } else {
        HALVOTRA_FUZZ_CHECK(value.AsBoolean() == (d != 0));
    }
    HALVOTRA_FUZZ_CHECK(SameNumber(value.AsDouble(), d) &&
                        SameNumber(value.AsParameterDouble(), d));

    // Text in an object keeps six significant digits; a parameter keeps six decimals.
    const double fromText = JSValue(text).AsDouble();
    const double fromParameter = JSValue(parameter).AsParameterDouble();
    if (!std::isfinite(d)) {
        HALVOTRA_FUZZ_CHECK(SameNumber(fromText, d) && SameNumber(fromParameter, d));
        return;
    }
    const double tiny = std::numeric_limits<double>::denorm_min();
    HALVOTRA_FUZZ_CHECK(std::fabs(fromText - d) <= 5e-6 * std::fabs(d) + tiny);
    HALVOTRA_FUZZ_CHECK(std::fabs(fromParameter - d) <=
                        5e-7 + std::fabs(d) * std::numeric_limits<double>::epsilon());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    CheckDouble(ConsumeAnyDouble(input));

    const JSValue value = ConsumeJSValue(input);
    const std::string text = value.AsString();
    const std::string parameter = value.AsParameterString();
    const bool flag = value.AsBoolean();
    const double number = value.AsDouble();
    const double parameterNumber = value.AsParameterDouble();
    value[input.ConsumeRandomLengthString(16)].AsString();
    const JSValue copy = value;
    HALVOTRA_FUZZ_CHECK(copy.AsString() == text && copy.AsParameterString() == parameter);
    HALVOTRA_FUZZ_CHECK(copy.AsBoolean() == flag);
    HALVOTRA_FUZZ_CHECK(SameNumber(copy.AsDouble(), number));
    HALVOTRA_FUZZ_CHECK(SameNumber(copy.AsParameterDouble(), parameterNumber));
    if (value.Type() == JSValueType::Double) CheckDouble(*value.TryGetDouble());
    return 0;
}
