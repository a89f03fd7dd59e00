/*
 * Implements JSValue lookups and conversions. Reading through a const value gives the shared
 * static Null for a missing key or a non-object. The non-const object index inserts a Null entry
 * instead. Two conversion families sit side by side: AsString and AsDouble for values read out of
 * objects, and AsParameterString and AsParameterDouble for method parameters. They differ in the
 * text for null, in how doubles are formatted, and in what unparseable text yields.
 */
#include "platform/react/JSValue.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <sstream>

#include "common/Text.h"

namespace Microsoft::ReactNative {

// Lookups return references to this shared value rather than to a temporary.
const JSValue JSValue::Null;

const JSValue& JSValueObject::operator[](std::string_view key) const {
    auto it = find(key);
    return it == end() ? JSValue::Null : it->second;
}

JSValue& JSValueObject::operator[](std::string_view key) {
    auto it = find(key);
    // A missing key gets a Null value inserted, so reading through a non-const object grows it.
    if (it == end()) it = emplace(std::string(key), JSValue()).first;
    return it->second;
}

const JSValue& JSValue::operator[](std::string_view key) const noexcept {
    const JSValueObject* object = TryGetObject();
    if (!object) return Null;
    auto it = object->find(key);
    return it == object->end() ? Null : it->second;
}

namespace {

std::string SpecialDoubleText(double d) {
    // Called only for non-finite values, so anything other than NaN is an infinity and its sign
    // picks the text.
    if (std::isnan(d)) return "NaN";
    return d < 0 ? "-Infinity" : "Infinity";
}

}  // namespace

std::string JSValue::AsString() const {
    switch (Type()) {
        case JSValueType::Null:
            return "null";
        case JSValueType::String:
            return *TryGetString();
        case JSValueType::Boolean:
            return *TryGetBoolean() ? "true" : "false";
        case JSValueType::Int64:
            return std::to_string(*TryGetInt64());
        case JSValueType::Double: {
            const double d = *TryGetDouble();
            if (!std::isfinite(d)) return SpecialDoubleText(d);
            std::ostringstream stream;
            // Default stream formatting gives six significant digits: 1234567.0 becomes
            // "1.23457e+06".
            stream << d;
            return stream.str();
        }
        default:
            return {};
    }
}

// A method's string parameter reads like a value inside an object, except that null is empty and
// a finite double is written in fixed notation without trailing zeros.
std::string JSValue::AsParameterString() const {
    if (Type() == JSValueType::Null) return {};
    if (Type() == JSValueType::Double && std::isfinite(*TryGetDouble())) {
        // to_string writes six decimals: 2.5 gives "2.500000", trimmed to "2.5", and 3.0 gives
        // "3.000000", trimmed to "3".
        std::string text = std::to_string(*TryGetDouble());
        // Trimming only after a '.' keeps the zeros of text such as "100".
        if (text.find('.') != std::string::npos) {
            while (!text.empty() && text.back() == '0') text.pop_back();
            if (!text.empty() && text.back() == '.') text.pop_back();
        }
        return text;
    }
    // Null was handled above; objects and arrays reach AsString's default and give "".
    return AsString();
}

bool JSValue::AsBoolean() const noexcept {
    switch (Type()) {
        case JSValueType::Boolean:
            return *TryGetBoolean();
        case JSValueType::Int64:
            return *TryGetInt64() != 0;
        case JSValueType::Double: {
            const double d = *TryGetDouble();
            // NaN compares unequal to 0, so it needs its own check to read as false.
            return d != 0 && !std::isnan(d);
        }
        case JSValueType::String: {
            const std::string& text = *TryGetString();
            // Matched whole and ignoring case: "YES" and "On" are true, while " yes" and "2" are
            // false.
            for (const std::string_view word : {"true", "1", "yes", "y", "on"}) {
                if (HalvotraWindows::AsciiEqualIgnoringCase(text, word)) return true;
            }
            return false;
        }
        case JSValueType::Object:
            return !TryGetObject()->empty();
        case JSValueType::Array:
            return !TryGetArray()->empty();
        default:
            return false;
    }
}

double JSValue::AsDouble() const noexcept {
    switch (Type()) {
        case JSValueType::Boolean:
            return *TryGetBoolean() ? 1 : 0;
        case JSValueType::Int64:
            return static_cast<double>(*TryGetInt64());
        case JSValueType::Double:
            return *TryGetDouble();
        case JSValueType::String: {
            const std::string& s = *TryGetString();
            // Trims whitespace at both ends, so " 42 " reads as 42; all-blank text returns 0, not
            // NaN.
            size_t b = 0, e = s.size();
            while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
            while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
            if (b == e) return 0;
            const std::string trimmed = s.substr(b, e - b);
            char* end = nullptr;
            const double value = std::strtod(trimmed.c_str(), &end);
            // Any leftover text makes the result NaN, so "12px" gives NaN rather than 12; strtod
            // also accepts forms such as "0x10" and "inf".
            if (end != trimmed.c_str() + trimmed.size()) return std::nan("");
            return value;
        }
        default:
            return 0;
    }
}

double JSValue::AsParameterDouble() const noexcept {
    switch (Type()) {
        case JSValueType::Boolean:
            return *TryGetBoolean() ? 1 : 0;
        case JSValueType::Int64:
            return static_cast<double>(*TryGetInt64());
        case JSValueType::Double:
            return *TryGetDouble();
        case JSValueType::String: {
            try {
                // No trimming here: wcstod skips leading whitespace, so " 5" gives 5, but "5 "
                // fails the end check and gives 0.
                const std::wstring wide = HalvotraWindows::Utf8ToWide(*TryGetString());
                wchar_t* end = nullptr;
                const double value = std::wcstod(wide.c_str(), &end);
                // Unparseable text yields 0, where AsDouble gives NaN; empty text also gives 0.
                return end == wide.c_str() + wide.size() ? value : 0;
            } catch (...) {
                // No memory for the wide copy. Not traced: this file is also built natively for
                // the fuzzers, where there is no debug output to trace to.
                return 0;
            }
        }
        default:
            return 0;
    }
}

bool operator==(const JSValue& a, const JSValue& b) {
    // Compares the variants, so values of different types are unequal even when their numbers
    // match: Int64 1 differs from Double 1.0.
    return a.m_value == b.m_value;
}

}  // namespace Microsoft::ReactNative
