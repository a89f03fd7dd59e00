// The redirect rule on hostile answers: only the five redirect statuses are followed, a request
// with a body only by 307 and 308, never from https to http, always to an http or https URI that
// parses; the caller's credentials go along exactly when the target has the origin (scheme, host
// and port, any letter case, a written default port alike) they were given for. An absolute
// Location is followed as written.
#include <iterator>
#include <optional>
#include <string>

#include "fuzz/FuzzText.h"
#include "fuzz/FuzzUri.h"
#include "platform/winrt/http/HttpRedirects.h"

using namespace HalvotraWindows::Fuzzing;
using winrt::Windows::Foundation::ParseAbsoluteUri;
using winrt::Windows::Foundation::UriParts;
using winrt::Windows::Web::Http::DecideRedirect;
using winrt::Windows::Web::Http::IsCredentialHeader;
using winrt::Windows::Web::Http::RedirectAction;
using winrt::Windows::Web::Http::RedirectStep;

namespace {

void CheckStep(const RedirectStep& step, uint32_t status, bool hasBody, const UriParts& from,
               const std::wstring* location) {
    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    const bool keepsBody = status == 307 || status == 308;
    if (step.action != RedirectAction::Follow)
        HALVOTRA_FUZZ_CHECK(step.to.empty() && !step.keepsCredentials);
    if (!redirect || !location || (hasBody && !keepsBody))
        HALVOTRA_FUZZ_CHECK(step.action == RedirectAction::Answer);
    if (step.action != RedirectAction::Follow) return;
    const auto to = ParseAbsoluteUri(step.to);
    HALVOTRA_FUZZ_CHECK(to && (to->scheme == L"http" || to->scheme == L"https"));
    HALVOTRA_FUZZ_CHECK(!(from.scheme == L"https" && to->scheme == L"http"));
    HALVOTRA_FUZZ_CHECK(step.keepsCredentials == (to->scheme == from.scheme &&
                                                  to->host == from.host && to->port == from.port));
    if (ParseAbsoluteUri(*location)) HALVOTRA_FUZZ_CHECK(step.to == *location);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    static constexpr uint32_t kStatuses[] = {301, 302, 303, 307, 308, 200, 300, 304, 305, 306, 404};
    const uint32_t status =
        input.ConsumeBool() ? input.PickValueInArray(kStatuses) : input.ConsumeIntegral<uint32_t>();
    const bool hasBody = input.ConsumeBool();

    // A request goes only to http and https.
    UriOrigin fromOrigin;
    const auto from = ParseAbsoluteUri(ConsumeOriginUri(input, fromOrigin, 2));
    if (!from) return 0;

    // A Location of a known origin, or anything at all (relative ones included).
    std::optional<std::wstring> location;
    UriOrigin toOrigin;
    bool knownOrigin = false;
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            break;
        case 1:
            location =
                ConsumeOriginUri(input, toOrigin, static_cast<int>(std::size(kOriginSchemes)));
            knownOrigin = true;
            break;
        default:
            location = ConsumeUtf16Units(input, 40);
            break;
    }
    const RedirectStep step =
        DecideRedirect(status, hasBody, *from,
                       location ? std::optional<std::wstring_view>(*location) : std::nullopt);
    CheckStep(step, status, hasBody, *from, location ? &*location : nullptr);
    if (knownOrigin && step.action == RedirectAction::Follow) {
        HALVOTRA_FUZZ_CHECK(step.keepsCredentials == (toOrigin == fromOrigin));
    }
    if (knownOrigin && toOrigin.scheme >= 2 && step.action != RedirectAction::Answer)
        HALVOTRA_FUZZ_CHECK(step.action == RedirectAction::Fail);

    // Credential headers in any letter case; nothing that merely starts or ends like one.
    static constexpr const wchar_t* kCredentials[] = {L"authorization", L"proxy-authorization",
                                                      L"cookie"};
    const std::wstring name = WithCaseFlips(input, input.PickValueInArray(kCredentials));
    HALVOTRA_FUZZ_CHECK(IsCredentialHeader(name));
    HALVOTRA_FUZZ_CHECK(!IsCredentialHeader(name + L"2") && !IsCredentialHeader(L"Set-" + name));
    return 0;
}
