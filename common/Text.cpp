/*
 * Converts between UTF-8 and UTF-16 by hand and folds ASCII case. Every UTF-8 reader goes through
 * ReadSequence, which, at a non-ASCII byte, yields either one whole code point or the length of
 * one ill-formed piece. Because of that, decoding, validating and repairing count the same U+FFFD
 * for the same bytes. Validation and repair skip ASCII eight bytes at a time with AsciiRun.
 */
#include "common/Text.h"

#include <cstdint>
#include <cstring>

namespace HalvotraWindows {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

template <typename Unit>
Unit AsciiLowerUnit(Unit unit) {
    return unit >= Unit('A') && unit <= Unit('Z') ? static_cast<Unit>(unit - Unit('A') + Unit('a'))
                                                  : unit;
}

template <typename Unit>
std::basic_string<Unit> AsciiLowerText(std::basic_string_view<Unit> text) {
    std::basic_string<Unit> lower(text);
    for (Unit& unit : lower) unit = AsciiLowerUnit(unit);
    return lower;
}

template <typename Unit>
bool AsciiEqualIgnoringCaseText(std::basic_string_view<Unit> a, std::basic_string_view<Unit> b) {
    // Folding never changes a length, so differing sizes mean unequal at once, and no folded copy
    // is made.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLowerUnit(a[i]) != AsciiLowerUnit(b[i])) return false;
    }
    return true;
}

void AppendUtf16(std::wstring& out, char32_t cp) {
    // For U+1F600, 0x1F600 - 0x10000 = 0xF600. Its top ten bits, 0x3D, give 0xD83D, and its low
    // ten bits, 0x200, give 0xDE00. Callers pass only values up to U+10FFFF.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<wchar_t>(cp));
    }
}

// One step of UTF-8 decoding at a non-ASCII lead byte, by the "maximal subpart" rule: each maximal
// ill-formed prefix counts as one U+FFFD, which is what Windows' MultiByteToWideChar does since
// Vista. `length` is how many bytes the step consumes.
struct Utf8Step {
    size_t length;
    char32_t codePoint;
    bool wellFormed;
};

Utf8Step ReadSequence(const unsigned char* p, size_t available) {
    const unsigned char b0 = p[0];
    int need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 would only start overlong two-byte forms, and 0xF5 and above only values past
    // U+10FFFF. These, and stray continuation bytes, fall to the last branch as one U+FFFD each.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // Narrowing the second byte's range rejects overlong three-byte forms below U+0800 at the
        // first bad byte.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        return {1, kReplacement, false};
    }
    // A truncated sequence such as E2 82 at the end of input is one U+FFFD of length 2. A bad
    // second byte, as in E0 80, gives length 1, and the 0x80 then becomes its own U+FFFD.
    for (int k = 1; k <= need; ++k) {
        // The offending byte starts the next step.
        if (static_cast<size_t>(k) >= available)
            return {static_cast<size_t>(k), kReplacement, false};
        const unsigned char b = p[k];
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
            return {static_cast<size_t>(k), kReplacement, false};
        }
        // Each continuation byte adds six bits, so C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {static_cast<size_t>(need) + 1, cp, true};
}

// Length of the run of ASCII bytes at the start, eight at a time.
size_t AsciiRun(const unsigned char* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        // Any byte with its high bit set stops the wide scan. The byte loop then finds exactly
        // where, and it also covers a tail shorter than eight bytes.
        if (word & 0x8080808080808080ULL) break;
    }
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // For U+00E9, 0xE9 >> 6 = 3 gives 0xC3, and 0xE9 & 0x3F = 0x29 gives 0xA9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::wstring Utf8ToWide(std::string_view in) {
    std::wstring out;
    // Each input byte yields at most one UTF-16 unit, and a four-byte sequence yields two, so the
    // output never outgrows this reservation.
    out.reserve(in.size());
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size();
    size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            out.push_back(static_cast<wchar_t>(p[i]));
            ++i;
            continue;
        }
        const Utf8Step step = ReadSequence(p + i, n - i);
        AppendUtf16(out, step.codePoint);
        i += step.length;
    }
    return out;
}

bool IsWellFormedUtf8(std::string_view in) {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size();
    size_t i = 0;
    while (i < n) {
        i += AsciiRun(p + i, n - i);
        if (i >= n) break;
        const Utf8Step step = ReadSequence(p + i, n - i);
        if (!step.wellFormed) return false;
        i += step.length;
    }
    return true;
}

std::string ToWellFormedUtf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size();
    size_t i = 0;
    while (i < n) {
        const size_t ascii = AsciiRun(p + i, n - i);
        out.append(in.data() + i, ascii);
        i += ascii;
        if (i >= n) break;
        const Utf8Step step = ReadSequence(p + i, n - i);
        if (step.wellFormed) {
            out.append(in.data() + i, step.length);
        } else {
            // EF BF BD is U+FFFD. The step's length still skips the whole ill-formed piece, so the
            // output can be longer than the input.
            out.append("\xEF\xBF\xBD");
        }
        i += step.length;
    }
    return out;
}

std::string WideToUtf8(std::wstring_view in) {
    std::string out;
    out.reserve(in.size());
    const size_t n = in.size();
    for (size_t i = 0; i < n; ++i) {
        // The unit goes through char16_t so that it stays 16 bits whatever wchar_t's width.
        char32_t cp = static_cast<char16_t>(in[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n) {
            const char32_t lo = static_cast<char16_t>(in[i + 1]);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate not
                // followed by a low one stays unpaired.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        AppendUtf8(out, cp);  // a lone surrogate comes out as U+FFFD
    }
    return out;
}

std::string AsciiLower(std::string_view text) {
    return AsciiLowerText(text);
}

std::wstring AsciiLower(std::wstring_view text) {
    return AsciiLowerText(text);
}

bool AsciiEqualIgnoringCase(std::string_view a, std::string_view b) {
    return AsciiEqualIgnoringCaseText(a, b);
}

bool AsciiEqualIgnoringCase(std::wstring_view a, std::wstring_view b) {
    return AsciiEqualIgnoringCaseText(a, b);
}

}  // namespace HalvotraWindows
