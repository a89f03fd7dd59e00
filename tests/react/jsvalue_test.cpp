// Conversion rules of the JavaScript value, as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/react/JSValue.h"

using namespace Microsoft::ReactNative;

namespace {

// NaN and the infinities are used only as inputs in the tables; a NaN result is checked with
// std::isnan after the loops, since NaN never compares equal to itself.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Builds an object with one key. BooleanReading shows that such an object reads as true even when
// its value is null, while an empty object reads as false.
JSValueObject ObjectWith(const char* key, JSValue value) {
    JSValueObject object;
    object[key] = std::move(value);
    return object;
}

// A value has two text readings. The object reading writes large doubles in six-significant-digit
// exponent form, so 1234567.0 gives "1.23457e+06". The parameter reading keeps the whole number,
// "1234567". Null gives "null" in the object reading but empty text as a parameter.
struct TextCase {
    const char* label;
    JSValue value;
    const char* objectText;     // value read out of an object
    const char* parameterText;  // a method's string parameter
};

TEST(JSValueConversion, TextOfEveryType) {
    const TextCase cases[] = {
        {"null", JSValue(), "null", ""},
        {"string", JSValue("abc"), "abc", "abc"},
        {"empty string", JSValue(""), "", ""},
        {"true", JSValue(true), "true", "true"},
        {"false", JSValue(false), "false", "false"},
        {"int", JSValue(int64_t{42}), "42", "42"},
        {"negative int", JSValue(int64_t{-7}), "-7", "-7"},
        {"double 1.5", JSValue(1.5), "1.5", "1.5"},
        {"double 2.5", JSValue(2.5), "2.5", "2.5"},
        {"double whole", JSValue(5.0), "5", "5"},
        {"one million", JSValue(1e6), "1e+06", "1000000"},
        {"1.5 million", JSValue(1.5e6), "1.5e+06", "1500000"},
        {"seven digits", JSValue(1234567.0), "1.23457e+06", "1234567"},
        {"small fraction", JSValue(0.125), "0.125", "0.125"},
        {"NaN", JSValue(kNaN), "NaN", "NaN"},
        {"Infinity", JSValue(kInf), "Infinity", "Infinity"},
        {"-Infinity", JSValue(-kInf), "-Infinity", "-Infinity"},
        {"object", JSValue(ObjectWith("a", 1)), "", ""},
        {"array", JSValue(JSValueArray{JSValue(1)}), "", ""},
    };
    // Each row checks both readings and is labelled so that a failure names the row. Objects and
    // arrays give empty text in both readings.
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.AsString(), c.objectText) << c.label;
        EXPECT_EQ(c.value.AsParameterString(), c.parameterText) << c.label;
    }
}

TEST(JSValueConversion, BooleanReading) {
    // Strings match "true", "1", "yes", "y" and "on" without regard to case and with no trimming,
    // so " true" reads false. Containers are false only when empty; an array that holds just a
    // null is true.
    const std::pair<JSValue, bool> cases[] = {
        {JSValue(), false},
        {JSValue(true), true},
        {JSValue(false), false},
        {JSValue(int64_t{0}), false},
        {JSValue(int64_t{-3}), true},
        {JSValue(0.0), false},
        {JSValue(0.5), true},
        {JSValue(kNaN), false},
        {JSValue("true"), true},
        {JSValue("TRUE"), true},
        {JSValue("1"), true},
        {JSValue("Yes"), true},
        {JSValue("y"), true},
        {JSValue("On"), true},
        {JSValue("oN"), true},
        {JSValue("false"), false},
        {JSValue("0"), false},
        {JSValue("no"), false},
        {JSValue(" true"), false},
        {JSValue(""), false},
        {JSValue(JSValueObject{}), false},
        {JSValue(ObjectWith("k", JSValue())), true},
        {JSValue(JSValueArray{}), false},
        {JSValue(JSValueArray{JSValue()}), true},
    };
    // The label comes from AsString, which is empty for the object and array rows, so a failure in
    // those rows prints no label.
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(value.AsBoolean(), expected) << value.AsString();
    }
}

TEST(JSValueConversion, NumberOfObjectValue) {
    // The object reading trims spaces on both sides ("  42.5 " gives 42.5). Empty or all-space
    // strings give 0, and any container gives 0, even an array holding 5.
    const std::pair<JSValue, double> cases[] = {
        {JSValue(), 0},
        {JSValue(true), 1},
        {JSValue(false), 0},
        {JSValue(int64_t{12}), 12},
        {JSValue(-2.25), -2.25},
        {JSValue("  42.5 "), 42.5},
        {JSValue("1e3"), 1000},
        {JSValue(""), 0},
        {JSValue("   "), 0},
        {JSValue(JSValueObject{}), 0},
        {JSValue(JSValueArray{JSValue(5)}), 0},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(value.AsDouble(), expected) << value.AsString();
    }
    // A string with characters left over after the number, or with no number at all, gives NaN
    // here rather than 0.
    EXPECT_TRUE(std::isnan(JSValue("12px").AsDouble()));
    EXPECT_TRUE(std::isnan(JSValue("abc").AsDouble()));
}

TEST(JSValueConversion, NumberParameter) {
    // The parameter reading accepts leading spaces but not trailing ones: "16 " gives 0, not NaN,
    // and so does "abc".
    const std::pair<JSValue, double> cases[] = {
        {JSValue(), 0},
        {JSValue(true), 1},
        {JSValue(false), 0},
        {JSValue(int64_t{16}), 16},
        {JSValue(2.9), 2.9},
        {JSValue("16"), 16},
        {JSValue("  16"), 16},
        {JSValue("16 "), 0},  // a character left over
        {JSValue("1e3"), 1000},
        {JSValue("-0.5"), -0.5},
        {JSValue("abc"), 0},
        {JSValue(""), 0},
        {JSValue(JSValueObject{}), 0},
        {JSValue(JSValueArray{JSValue(3)}), 0},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(value.AsParameterDouble(), expected) << value.AsString();
    }
    // A NaN double passes through as NaN, even though a string that cannot be read gives 0.
    EXPECT_TRUE(std::isnan(JSValue(kNaN).AsParameterDouble()));
}

TEST(JSValueObjectTest, KeysInByteOrderAndMissingKeyIsNull) {
    JSValueObject object;
    // Keys are iterated in byte order. Uppercase ASCII letters sort before lowercase, so
    // "Authorization" and "X-Flag" come before "accept".
    object["accept"] = 1;
    object["Authorization"] = 2;
    object["\xC3\xA9"] = 3;  // a non-ASCII key sorts after every ASCII key
    object["X-Flag"] = 4;
    std::vector<std::string> keys;
    for (const auto& [key, value] : object) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"Authorization", "X-Flag", "accept", "\xC3\xA9"}));

    const JSValue value(std::move(object));
    // Indexing a missing key, or indexing a value that is not an object, yields null rather than
    // throwing.
    EXPECT_TRUE(value["missing"].IsNull());
    EXPECT_TRUE(JSValue("not an object")["key"].IsNull());
    EXPECT_EQ(value["X-Flag"], JSValue(4));
}

}  // namespace
