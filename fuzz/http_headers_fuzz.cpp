// A response's raw header block and its Content-Length on hostile text. Each header taken is a
// content header with a name free of ':' and line breaks; a block written from known lines gives
// back exactly its content headers, in order, values without the blanks before them. A length is
// valid only for decimal digits within the limit, and then is their value.
#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzText.h"
#include "platform/winrt/http/HttpContentRules.h"

using namespace HalvotraWindows::Fuzzing;
using winrt::Windows::Web::Http::ContentHeaderLines;
using winrt::Windows::Web::Http::ContentLength;
using winrt::Windows::Web::Http::ContentLengthStatus;
using winrt::Windows::Web::Http::IsContentHeader;
using winrt::Windows::Web::Http::ReadContentLength;

namespace {

using Headers = std::vector<std::pair<std::wstring, std::wstring>>;

// Units of a header value: anything but CR and LF.
std::wstring ConsumeValue(FuzzedDataProvider& input) {
    std::wstring value = ConsumeUtf16Units(input, 16);
    for (wchar_t& c : value) {
        if (c == L'\r' || c == L'\n') c = L'x';
    }
    return value;
}

void CheckWrittenBlock(FuzzedDataProvider& input) {
    static constexpr struct {
        const wchar_t* name;
        bool content;
    } kNames[] = {{L"content-type", true}, {L"content-length", true},
                  {L"content-", true},     {L"content-disposition", true},
                  {L"expires", true},      {L"last-modified", true},
                  {L"allow", true},        {L"contents", false},
                  {L"content", false},     {L"x-content-type", false},
                  {L"date", false},        {L"set-cookie", false},
                  {L"allowed", false},     {L"expires2", false},
                  {L"location", false}};
    std::wstring block = L"HTTP/1.1 200 OK\r\n";
    Headers expected;
    for (int n = input.ConsumeIntegralInRange<int>(0, 8); n > 0; --n) {
        if (input.ConsumeIntegralInRange<int>(0, 7) == 0) {
            block += L"no colon here\r\n";  // no header at all
            continue;
        }
        const auto& known = input.PickValueInArray(kNames);
        const std::wstring name = WithCaseFlips(input, known.name);
        std::wstring blanks;
        for (int b = input.ConsumeIntegralInRange<int>(0, 2); b > 0; --b)
            blanks += input.ConsumeBool() ? L' ' : L'\t';
        std::wstring value = ConsumeValue(input);
        // The value's own first unit may not be a blank: those are cut with the others.
        if (!value.empty() && (value[0] == L' ' || value[0] == L'\t')) value[0] = L'v';
        block += name + L":" + blanks + value + L"\r\n";
        if (known.content) expected.emplace_back(name, value);
    }
    block += L"\r\n";
    HALVOTRA_FUZZ_CHECK(ContentHeaderLines(block) == expected);
}

void CheckLength(FuzzedDataProvider& input) {
    const uint64_t limit =
        input.ConsumeBool() ? uint64_t{UINT32_MAX} : input.ConsumeIntegral<uint64_t>();
    std::string digits(input.ConsumeIntegralInRange<size_t>(0, 3), '0');
    digits +=
        std::to_string(input.ConsumeIntegral<uint64_t>() >> input.ConsumeIntegralInRange(0, 63));
    if (input.ConsumeBool()) digits += std::to_string(input.ConsumeIntegral<uint32_t>());
    // The digits' value, past 64 bits too.
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    const bool fits = error == std::errc() && value <= limit;
    const std::wstring text = L" \t" + WidenBytes(digits) + L"\t ";
    const ContentLength length = ReadContentLength(text, limit);
    HALVOTRA_FUZZ_CHECK(length.status ==
                        (fits ? ContentLengthStatus::Valid : ContentLengthStatus::TooLarge));
    if (fits) HALVOTRA_FUZZ_CHECK(length.value == value);
    // A character that is no digit, anywhere between the blanks, makes it invalid unless the
    // digits before it already pass the limit.
    const size_t at = input.ConsumeIntegralInRange<size_t>(0, digits.size());
    const char wrong = input.PickValueInArray({'x', ' ', '-', '+', '.', '\0'});
    if (wrong == ' ' && (at == 0 || at == digits.size())) return;  // a blank around the digits
    std::string broken = digits;
    broken.insert(at, 1, wrong);
    uint64_t prefix = 0;
    const auto prefixRead = std::from_chars(broken.data(), broken.data() + at, prefix);
    const bool prefixFits = at == 0 || (prefixRead.ec == std::errc() && prefix <= limit);
    const ContentLength brokenLength = ReadContentLength(WidenBytes(broken), limit);
    HALVOTRA_FUZZ_CHECK(brokenLength.status == (prefixFits ? ContentLengthStatus::Invalid
                                                           : ContentLengthStatus::TooLarge));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring raw = AsUtf16Units(data, size);
    for (const auto& [name, value] : ContentHeaderLines(raw)) {
        HALVOTRA_FUZZ_CHECK(!name.empty() && IsContentHeader(name));
        HALVOTRA_FUZZ_CHECK(name.find(L':') == std::wstring::npos);
        HALVOTRA_FUZZ_CHECK(name.find(L"\r\n") == std::wstring::npos);
        HALVOTRA_FUZZ_CHECK(value.find(L"\r\n") == std::wstring::npos);
        HALVOTRA_FUZZ_CHECK(value.empty() || (value[0] != L' ' && value[0] != L'\t'));
    }
    const ContentLength length = ReadContentLength(raw, UINT32_MAX);
    if (length.status == ContentLengthStatus::Valid) {
        HALVOTRA_FUZZ_CHECK(length.value <= UINT32_MAX);
        const size_t first = raw.find_first_not_of(L" \t");
        const size_t last = raw.find_last_not_of(L" \t");
        for (size_t i = first; i <= last; ++i)
            HALVOTRA_FUZZ_CHECK(raw[i] >= L'0' && raw[i] <= L'9');
    }

    FuzzedDataProvider input(data, size);
    CheckWrittenBlock(input);
    CheckLength(input);
    return 0;
}
