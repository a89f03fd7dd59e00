#pragma once
// The dynamic value exchanged with JavaScript, with the helper layer's conversion rules.
// No Windows header: the rules are pure.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Microsoft::ReactNative {

class JSValue;

enum class JSValueType { Null, Object, Array, String, Boolean, Int64, Double };

// Keys are kept, and written, in byte order of their UTF-8 text.
class JSValueObject : public std::map<std::string, JSValue, std::less<>> {
public:
    using map::map;
    JSValueObject() = default;
    // A missing key reads as Null.
    const JSValue& operator[](std::string_view key) const;
    JSValue& operator[](std::string_view key);
};

class JSValueArray : public std::vector<JSValue> {
public:
    using vector::vector;
    JSValueArray() = default;
};

class JSValue {
public:
    static const JSValue Null;

    JSValue() noexcept = default;
    JSValue(std::nullptr_t) noexcept {}
    JSValue(JSValueObject value) : m_value(std::move(value)) {}
    JSValue(JSValueArray value) : m_value(std::move(value)) {}
    JSValue(std::string value) : m_value(std::move(value)) {}
    JSValue(std::string_view value) : m_value(std::string(value)) {}
    JSValue(const char* value) : m_value(std::string(value)) {}
    JSValue(bool value) noexcept : m_value(value) {}
    JSValue(int value) noexcept : m_value(static_cast<int64_t>(value)) {}
    JSValue(int64_t value) noexcept : m_value(value) {}
    JSValue(uint32_t value) noexcept : m_value(static_cast<int64_t>(value)) {}
    JSValue(double value) noexcept : m_value(value) {}

    JSValueType Type() const noexcept { return static_cast<JSValueType>(m_value.index()); }
    bool IsNull() const noexcept { return Type() == JSValueType::Null; }

    // Typed access; nullptr when the value is of another type.
    const JSValueObject* TryGetObject() const noexcept {
        return std::get_if<JSValueObject>(&m_value);
    }
    const JSValueArray* TryGetArray() const noexcept { return std::get_if<JSValueArray>(&m_value); }
    const std::string* TryGetString() const noexcept { return std::get_if<std::string>(&m_value); }
    const bool* TryGetBoolean() const noexcept { return std::get_if<bool>(&m_value); }
    const int64_t* TryGetInt64() const noexcept { return std::get_if<int64_t>(&m_value); }
    const double* TryGetDouble() const noexcept { return std::get_if<double>(&m_value); }

    // The object's value for key, Null when this is no object or the key is missing.
    const JSValue& operator[](std::string_view key) const noexcept;

    // Text of a value read out of an object: Null "null", a string itself, a boolean
    // "true"/"false", an Int64 its digits, a Double "NaN"/"Infinity"/"-Infinity" or six
    // significant digits (1.5, 1e+06), an object or array "".
    std::string AsString() const;
    // Text of a method's string parameter: Null/Object/Array "", boolean "true"/"false",
    // a number as decimal text with the fraction's trailing zeros and a trailing point dropped.
    std::string AsParameterString() const;
    // Option flags: "true", "1", "yes", "y", "on" (any case); non-empty objects and arrays;
    // non-zero numbers other than NaN.
    bool AsBoolean() const noexcept;
    // Number of a value read out of an object: trimmed text read whole by strtod (else NaN,
    // empty 0); boolean 0/1; Null, object, array 0.
    double AsDouble() const noexcept;
    // A method's number parameter: whole text read by the wide strtod, else 0.
    double AsParameterDouble() const noexcept;

    friend bool operator==(const JSValue& a, const JSValue& b);

private:
    std::variant<std::monostate, JSValueObject, JSValueArray, std::string, bool, int64_t, double>
        m_value;
};

}  // namespace Microsoft::ReactNative
