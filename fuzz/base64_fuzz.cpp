// The base64 codec: the vector and scalar paths agree on every input, decoding accepts exactly the
// canonical texts (what encoding gives back), and the wide, narrow and in-place forms agree.
#include <vector>

#include "common/Base64.h"
#include "fuzz/FuzzText.h"

using namespace HalvotraWindows;
using namespace HalvotraWindows::Fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = AsBytes(data, size);
    std::vector<uint8_t> simd, scalar;
    SetBase64SimdEnabledForTesting(true);
    const bool simdOk = Base64Decode(text, simd);
    SetBase64SimdEnabledForTesting(false);
    const bool scalarOk = Base64Decode(text, scalar);
    HALVOTRA_FUZZ_CHECK(simdOk == scalarOk && simd == scalar);
    if (simdOk)
        HALVOTRA_FUZZ_CHECK(Base64Encode(simd.data(), simd.size()) == text);
    else
        HALVOTRA_FUZZ_CHECK(simd.empty());
    // File contents are decoded over their own text: the same bytes, or an emptied text.
    for (bool vector : {true, false}) {
        SetBase64SimdEnabledForTesting(vector);
        std::string inPlace(text);
        HALVOTRA_FUZZ_CHECK(Base64DecodeInPlace(inPlace) == simdOk);
        HALVOTRA_FUZZ_CHECK(
            std::string_view(inPlace) ==
            std::string_view(reinterpret_cast<const char*>(simd.data()), simd.size()));
    }

    // The same text as UTF-16 units, plus units past 0xFF that must never pass for letters.
    std::wstring wide(text.begin(), text.end());
    std::vector<uint8_t> fromWide;
    HALVOTRA_FUZZ_CHECK(Base64Decode(wide, fromWide) == simdOk && fromWide == simd);
    if (!wide.empty()) {
        wide[size % wide.size()] += 0x100;
        SetBase64SimdEnabledForTesting(true);
        HALVOTRA_FUZZ_CHECK(!Base64Decode(wide, fromWide));
        SetBase64SimdEnabledForTesting(false);
        HALVOTRA_FUZZ_CHECK(!Base64Decode(wide, fromWide));
    }

    // The input as bytes: both encoders give one text, and it decodes back.
    for (bool vector : {true, false}) {
        SetBase64SimdEnabledForTesting(vector);
        const std::string encoded = Base64Encode(data, size);
        HALVOTRA_FUZZ_CHECK(encoded.size() == Base64EncodedLength(size));
        const std::wstring encodedWide = Base64EncodeWide(data, size);
        HALVOTRA_FUZZ_CHECK(std::wstring(encoded.begin(), encoded.end()) == encodedWide);
        std::vector<uint8_t> back;
        HALVOTRA_FUZZ_CHECK(Base64Decode(encoded, back));
        HALVOTRA_FUZZ_CHECK(back == std::vector<uint8_t>(data, data + size));
        std::string inPlace = encoded;
        HALVOTRA_FUZZ_CHECK(Base64DecodeInPlace(inPlace));
        HALVOTRA_FUZZ_CHECK(inPlace == text);
    }
    SetBase64SimdEnabledForTesting(true);
    return 0;
}
