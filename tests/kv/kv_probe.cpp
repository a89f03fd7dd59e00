// A second process for the key-value tests: opens the module state afresh over a folder.
//   kv_probe <folder> dump <store-hex>...   prints "= <store-hex>" and then "<key-hex> <value-hex>"
//                                           lines, sorted by key, for each store
//   kv_probe <folder> set-exit <store-hex> <key-hex> <value-hex> final|session-end
//                                           sets, then ends the process at once the way the
//                                           program does at the end of its message loop or of
//                                           the Windows session
//   kv_probe <folder> churn                 changes two stores for ever (see kill_test.cpp)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/SessionEnd.h"
#include "common/Text.h"
#include "modules/storage/keyvalue/KeyValueModule.h"
#include "modules/storage/keyvalue/KvStoreIo.h"
#include "tests/kv/KvChurn.h"
#include "testkit/KvTestFiles.h"

namespace {

using namespace HalvotraWindows;

std::string Arg(wchar_t* arg) {
    return KvTesting::FromHex(WideToUtf8(arg));
}

int Dump(int argc, wchar_t** argv) {
    RNWinKV module;
    std::string out;
    for (int i = 3; i < argc; ++i) {
        out += "= " + WideToUtf8(argv[i]) + "\n";
        for (const auto& [key, value] : module.getAllSync(Arg(argv[i]))) {
            out += KvTesting::ToHex(key) + " " + KvTesting::ToHex(*value.TryGetString()) + "\n";
        }
    }
    _setmode(_fileno(stdout), _O_BINARY);
    fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

int SetExit(wchar_t** argv) {
    RNWinKV module;
    const std::wstring how = argv[6];
    HWND window = nullptr;
    if (how == L"session-end") {
        window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                 nullptr);
        SetSessionEndSteps({FlushKvStoresBeforeExit});
        if (!RunSessionEndStepsWhenSessionEnds(window)) return 3;
    }
    module.set(Arg(argv[3]), Arg(argv[4]), Arg(argv[5]));
    if (how == L"final") {
        FlushKvStoresBeforeExit();
    } else if (window) {
        SendMessageW(window, WM_QUERYENDSESSION, 0, 0);
        SendMessageW(window, WM_ENDSESSION, TRUE, 0);
    } else {
        return 2;
    }
    // Ends every thread at once, the writer's included, as the end of the session does.
    ExitProcess(0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    SetKvFolderForTesting(argv[1]);
    const std::wstring command = argv[2];
    if (command == L"dump") return Dump(argc, argv);
    if (command == L"set-exit" && argc == 7) return SetExit(argv);
    if (command == L"churn") {
        RNWinKV module;
        KvTesting::Churn(module);
    }
    return 2;
}
