// A response body read as text, and the charset its Content-Type names, on hostile input. The
// charset comes out lower-case and bare whatever quotes, spaces and other parameters surround it,
// and letter case never changes which code page a name means. A byte-order mark wins over the
// charset; UTF-8 and UTF-16 of either order give back the text that was encoded, unpaired
// surrogates as U+FFFD; other code pages go to the system's converter, never for an empty body;
// an unknown charset without a mark reads as nothing.
#include <optional>
#include <string>

#include "common/Text.h"
#include "fuzz/FuzzText.h"
#include "platform/winrt/http/HttpCharsets.h"
#include "platform/winrt/http/HttpContentRules.h"

using namespace HalvotraWindows;
using namespace HalvotraWindows::Fuzzing;
using winrt::Windows::Web::Http::CharsetOfContentType;
using winrt::Windows::Web::Http::CodePageOfCharset;
using winrt::Windows::Web::Http::DecodeBodyText;

namespace {

constexpr uint32_t kLatin1 = 28591;

// Stands in for the system's converter: Latin-1 only. Counts its calls.
int converterCalls = 0;
std::optional<std::wstring> Latin1Only(uint32_t codePage, std::string_view bytes) {
    ++converterCalls;
    HALVOTRA_FUZZ_CHECK(!bytes.empty());
    if (codePage != kLatin1) return std::nullopt;
    return WidenBytes(bytes);
}

// Names and the Windows code page identifiers they stand for.
struct KnownCharset {
    const wchar_t* name;
    uint32_t codePage;
};
constexpr KnownCharset kKnown[] = {
    {L"utf-8", 65001},       {L"utf-16le", 1200},     {L"utf-16be", 1201},  {L"unicode", 1200},
    {L"iso-8859-1", 28591},  {L"latin1", 28591},      {L"us-ascii", 20127}, {L"windows-1252", 1252},
    {L"windows-1251", 1251}, {L"iso-8859-15", 28605}, {L"koi8-r", 20866},   {L"shift_jis", 932},
    {L"gb2312", 936},        {L"big5", 950},          {L"euc-kr", 949},     {L"ibm437", 437},
};

std::wstring ConsumeBlanks(FuzzedDataProvider& input) {
    std::wstring blanks;
    for (int n = input.ConsumeIntegralInRange<int>(0, 3); n > 0; --n)
        blanks += input.ConsumeBool() ? L' ' : L'\t';
    return blanks;
}

std::string Utf16Bytes(std::wstring_view text, bool bigEndian) {
    std::string bytes;
    for (wchar_t unit : text) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

void CheckCharsetParameter(FuzzedDataProvider& input) {
    // The parameter among others, written in any of the ways servers write it.
    const KnownCharset& known = input.PickValueInArray(kKnown);
    const std::wstring name = WithCaseFlips(input, known.name);
    const std::wstring quote = input.ConsumeBool() ? L"\"" : L"";
    std::wstring type = L"text/plain";
    if (input.ConsumeBool()) type += L";" + ConsumeBlanks(input) + L"format=flowed";
    type += L";" + ConsumeBlanks(input) + WithCaseFlips(input, L"charset") + ConsumeBlanks(input) +
            L"=" + ConsumeBlanks(input) + quote + name + quote + ConsumeBlanks(input);
    if (input.ConsumeBool()) type += L"; charset=utf-16be";  // only the first one counts
    const std::wstring charset = CharsetOfContentType(type);
    HALVOTRA_FUZZ_CHECK(charset == known.name);
    HALVOTRA_FUZZ_CHECK(CodePageOfCharset(charset) == known.codePage);
    HALVOTRA_FUZZ_CHECK(CodePageOfCharset(name) == known.codePage);
}

void CheckRoundTrip(FuzzedDataProvider& input) {
    const std::wstring units = ConsumeUtf16Units(input, 32);
    const std::wstring text = WithSurrogatesRepaired(units);
    // A mark, or a charset, or neither (UTF-8); a mark beats a charset that says otherwise.
    std::string body;
    std::wstring charset;
    switch (input.ConsumeIntegralInRange<int>(0, 6)) {
        case 0:
            body = WideToUtf8(units);
            break;
        case 1:
            body = "\xEF\xBB\xBF" + WideToUtf8(units);
            charset = L"iso-8859-1";
            break;
        case 2:
            body = "\xFF\xFE" + Utf16Bytes(units, false);
            charset = L"utf-16be";
            break;
        case 3:
            body = "\xFE\xFF" + Utf16Bytes(units, true);
            charset = L"latin1";
            break;
        case 4:
            body = Utf16Bytes(units, false);
            charset = L"utf-16";
            break;
        case 5:
            body = Utf16Bytes(units, true);
            charset = L"unicodefffe";
            break;
        default:
            body = WideToUtf8(units);
            charset = L"utf8";
            break;
    }
    // A body that happens to start with a mark is read by it; leave those out.
    if (charset.empty() || charset == L"utf8" || charset == L"utf-16" ||
        charset == L"unicodefffe") {
        if (body.starts_with("\xEF\xBB\xBF") || body.starts_with("\xFF\xFE") ||
            body.starts_with("\xFE\xFF"))
            return;
    }
    converterCalls = 0;
    const auto decoded = DecodeBodyText(body, charset, Latin1Only);
    HALVOTRA_FUZZ_CHECK(decoded == text);
    HALVOTRA_FUZZ_CHECK(converterCalls == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Hostile Content-Type text: whatever comes out is a bare lower-case value.
    const std::wstring type = AsUtf16Units(data, size);
    const std::wstring charset = CharsetOfContentType(type);
    HALVOTRA_FUZZ_CHECK(charset.find(L';') == std::wstring::npos);
    HALVOTRA_FUZZ_CHECK(AsciiLower(charset) == charset);
    if (!charset.empty()) {
        HALVOTRA_FUZZ_CHECK(std::wstring_view(L" \t\"").find(charset.front()) ==
                            std::wstring::npos);
        HALVOTRA_FUZZ_CHECK(std::wstring_view(L" \t\"").find(charset.back()) == std::wstring::npos);
    }
    std::wstring upper = type;
    for (wchar_t& c : upper) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
    }
    HALVOTRA_FUZZ_CHECK(CodePageOfCharset(upper) == CodePageOfCharset(type));

    // The same bytes as a body, with that charset: text comes out well formed, or nothing
    // when the charset has no code page and no mark says otherwise.
    const std::string_view body = AsBytes(data, size);
    const bool marked = body.starts_with("\xEF\xBB\xBF") || body.starts_with("\xFF\xFE") ||
                        body.starts_with("\xFE\xFF");
    converterCalls = 0;
    const auto decoded = DecodeBodyText(body, charset, Latin1Only);
    if (!marked && !charset.empty() && !CodePageOfCharset(charset))
        HALVOTRA_FUZZ_CHECK(!decoded && converterCalls == 0);
    if (decoded && converterCalls == 0) HALVOTRA_FUZZ_CHECK(IsWellFormedUtf16(*decoded));
    if (marked || charset.empty()) HALVOTRA_FUZZ_CHECK(decoded && converterCalls == 0);
    if (!marked && CodePageOfCharset(charset) == kLatin1)
        HALVOTRA_FUZZ_CHECK(decoded == WidenBytes(body));

    FuzzedDataProvider input(data, size);
    CheckCharsetParameter(input);
    CheckRoundTrip(input);
    return 0;
}
