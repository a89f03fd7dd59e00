#pragma once
// Absolute URIs of a known origin (scheme, host, port), each written in one of the many ways that
// name it: any letter case in scheme and host, the default port left out or written, a user name
// or not, any path, query and fragment.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz/FuzzText.h"

namespace HalvotraWindows::Fuzzing {

struct UriOrigin {
    int scheme = 0;  // index in kOriginSchemes
    int host = 0;    // hosts of one number are one host
    int port = 0;
    friend bool operator==(const UriOrigin&, const UriOrigin&) = default;
};

struct OriginScheme {
    const wchar_t* name;
    int defaultPort;  // -1: none
};
// http and https first: a request goes only to those.
inline constexpr OriginScheme kOriginSchemes[] = {
    {L"http", 80}, {L"https", 443}, {L"ftp", 21}, {L"wss", 443}, {L"x-app", -1}};

// A URI whose scheme is one of the first schemeCount of kOriginSchemes.
inline std::wstring ConsumeOriginUri(FuzzedDataProvider& input, UriOrigin& origin,
                                     int schemeCount) {
    static constexpr struct {
        const wchar_t* text;
        int host;
    } kHosts[] = {{L"a", 0},  {L"b.example", 1},   {L"127.0.0.1", 2},    {L"[::1]", 3},
                  {L"a.", 4}, {L"b.example.a", 5}, {L"xn--bcher-kva", 6}};
    origin.scheme = input.ConsumeIntegralInRange<int>(0, schemeCount - 1);
    const OriginScheme& scheme = kOriginSchemes[origin.scheme];
    const auto& host = input.PickValueInArray(kHosts);
    origin.host = host.host;
    std::wstring text = WithCaseFlips(input, scheme.name) + L"://";
    if (input.ConsumeBool()) text += L"user:pw@";
    text += WithCaseFlips(input, host.text);
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            origin.port = scheme.defaultPort;
            break;
        case 1:
            origin.port = scheme.defaultPort == -1 ? 80 : scheme.defaultPort;
            text += L":" + std::to_wstring(origin.port);
            break;
        case 2:
            origin.port = scheme.defaultPort == 443 ? 80 : 443;
            text += L":0" + std::to_wstring(origin.port);
            break;
        default:
            origin.port = input.ConsumeIntegralInRange<int>(0, 65535);
            text += L":" + std::to_wstring(origin.port);
            break;
    }
    // The rest, with no control character (which no URI may hold).
    std::wstring rest = ConsumeUtf16Units(input, 12);
    for (wchar_t& c : rest) {
        if (c < 0x20 || c == 0x7F) c = L'_';
    }
    return text + L"/" + rest;
}

}  // namespace HalvotraWindows::Fuzzing
