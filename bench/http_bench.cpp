// One transfer per process, so that each measure starts from a fresh address space:
//   http_bench.exe download BASE_URL SIZE_BYTES TARGET   downloadFile of BASE_URL/bytes?n=SIZE
//   http_bench.exe bare BASE_URL SIZE_BYTES TARGET       a bare WinHttpReadData loop + WriteFile
//   http_bench.exe upload BASE_URL FILE                  uploadFile of FILE to BASE_URL/sink
// Each prints "<mode> seconds <s> peak_mib <peak working set growth>". bench/http_bench.sh runs
// interleaved rounds of them against the loopback test server and reports medians.
#include <windows.h>
#include <psapi.h>
#include <winhttp.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/Handles.h"
#include "common/Text.h"
#include "modules/storage/transfers/HttpTransfers.h"
#include "platform/winrt/http/HttpInternetHandle.h"
#include "platform/winrt/Uri.h"
#include "testkit/ProcessFigures.h"

using namespace HalvotraWindows;
using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueObject;
using Microsoft::ReactNative::ReactPromise;
using Testing::PeakWorkingSetMiB;
using winrt::Windows::Web::Http::InternetHandle;

namespace {

// Runs a transfer through the module and waits for its promise; false when it rejected.
bool RunTransfer(bool download, const JSValue& options, std::string& detail) {
    UniqueKernelHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    bool resolved = false;
    ReactPromise<JSValueObject> promise(
        [&](JSValue value) {
            resolved = true;
            detail = "status " + value["statusCode"].AsString();
            SetEvent(done.Get());
        },
        [&](JSValue error) {
            detail = error["message"].AsString();
            SetEvent(done.Get());
        });
    if (download) {
        StartDownloadFile(options, promise);
    } else {
        StartUploadFile(options, promise);
    }
    WaitForSingleObject(done.Get(), INFINITE);
    return resolved;
}

// What the download does at the least: the body read through one reused buffer and written to
// the file as it comes.
bool BareDownload(const std::wstring& url, const std::wstring& target, std::string& detail) {
    const winrt::Windows::Foundation::Uri uri(url);
    InternetHandle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    InternetHandle connection(WinHttpConnect(session.Get(), uri.Host().c_str(),
                                             static_cast<INTERNET_PORT>(uri.Port()), 0));
    const std::wstring path = uri.Path() + uri.Query();
    InternetHandle request(WinHttpOpenRequest(connection.Get(), L"GET", path.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
    if (!request ||
        !WinHttpSendRequest(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.Get(), nullptr)) {
        detail = "request failed " + std::to_string(GetLastError());
        return false;
    }
    UniqueFileHandle file(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        detail = "file failed";
        return false;
    }
    std::vector<uint8_t> chunk(256u << 10);
    uint64_t total = 0;
    for (;;) {
        DWORD read = 0;
        if (!WinHttpReadData(request.Get(), chunk.data(), static_cast<DWORD>(chunk.size()),
                             &read)) {
            detail = "read failed " + std::to_string(GetLastError());
            return false;
        }
        if (read == 0) break;
        DWORD written = 0;
        if (!WriteFile(file.Get(), chunk.data(), read, &written, nullptr) || written != read) {
            detail = "write failed";
            return false;
        }
        total += read;
    }
    detail = std::to_string(total) + " bytes";
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: http_bench download|bare BASE_URL SIZE_BYTES TARGET\n"
                     "       http_bench upload BASE_URL FILE\n");
        return 2;
    }
    const std::wstring mode = argv[1];
    const std::string base = WideToUtf8(argv[2]);
    const double before = PeakWorkingSetMiB();
    std::string detail;
    bool ok = false;
    const auto start = std::chrono::steady_clock::now();
    if (mode == L"upload") {
        JSValueObject options;
        options["toUrl"] = base + "/sink";
        options["filePath"] = WideToUtf8(argv[3]);
        ok = RunTransfer(false, JSValue(std::move(options)), detail);
    } else if (argc >= 5) {
        const std::string url = base + "/bytes?n=" + WideToUtf8(argv[3]);
        if (mode == L"download") {
            JSValueObject options;
            options["fromUrl"] = url;
            options["toFile"] = WideToUtf8(argv[4]);
            ok = RunTransfer(true, JSValue(std::move(options)), detail);
        } else if (mode == L"bare") {
            ok = BareDownload(Utf8ToWide(url), argv[4], detail);
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!ok) {
        std::printf("%s failed: %s\n", WideToUtf8(mode).c_str(), detail.c_str());
        return 1;
    }
    std::printf("%s seconds %.3f peak_mib %.0f (%s)\n", WideToUtf8(mode).c_str(), took.count(),
                PeakWorkingSetMiB() - before, detail.c_str());
    return 0;
}
