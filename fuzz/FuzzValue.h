/*
 * ConsumeJSValue draws a type from the input and recurses for arrays and objects, each with up to
 * four members. Its doubles come from ConsumeAnyDouble, which takes them from the provider, from
 * raw bits or from a table of edge values.
 */
#pragma once
// JSValues built from fuzzer bytes: every type, nested a few levels, with doubles that include
// NaN, both infinities, negative zero and subnormals (FuzzedDataProvider's own floating-point
// values are always finite).
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "platform/react/JSValue.h"

namespace HalvotraWindows::Fuzzing {

inline double ConsumeAnyDouble(FuzzedDataProvider& input) {
    using limits = std::numeric_limits<double>;
    static constexpr double kEdges[] = {
        limits::quiet_NaN(), limits::infinity(), -limits::infinity(), -0.0, limits::denorm_min(),
        limits::max(),       limits::lowest(),   limits::min(),       0.1,  -2.5e-7,
        4294967296.5,        9007199254740993.0};
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            return input.ConsumeFloatingPoint<double>();
        case 1:
            // Random bits reach every double, including NaNs with any payload and subnormals.
            return std::bit_cast<double>(input.ConsumeIntegral<uint64_t>());
        default:
            return input.PickValueInArray(kEdges);
    }
}

inline Microsoft::ReactNative::JSValue ConsumeJSValue(FuzzedDataProvider& input, int depth = 0) {
    using Microsoft::ReactNative::JSValue;
    // Past depth 3 the range stops at 4, leaving out arrays and objects. Values at depth 4 are
    // therefore always leaves, and the recursion ends.
    switch (input.ConsumeIntegralInRange<int>(0, depth > 3 ? 4 : 6)) {
        case 0:
            return JSValue();
        case 1:
            return JSValue(input.ConsumeBool());
        case 2:
            return JSValue(input.ConsumeIntegral<int64_t>());
        case 3:
            return JSValue(ConsumeAnyDouble(input));
        case 4:
            // The string is up to 64 arbitrary bytes, so it need not be valid UTF-8.
            return JSValue(input.ConsumeRandomLengthString(64));
        case 5: {
            Microsoft::ReactNative::JSValueArray array;
            for (int n = input.ConsumeIntegralInRange<int>(0, 4); n > 0; --n) {
                array.push_back(ConsumeJSValue(input, depth + 1));
            }
            return JSValue(std::move(array));
        }
        default: {
            Microsoft::ReactNative::JSValueObject object;
            for (int n = input.ConsumeIntegralInRange<int>(0, 4); n > 0; --n) {
                // Keys are up to 16 random bytes, the empty key included.
                object[input.ConsumeRandomLengthString(16)] = ConsumeJSValue(input, depth + 1);
            }
            return JSValue(std::move(object));
        }
    }
}

}  // namespace HalvotraWindows::Fuzzing
