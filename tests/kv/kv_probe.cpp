// A second process for the key-value tests: opens the module state afresh over a folder.
//   kv_probe <folder> dump <store-hex>   prints "<key-hex> <value-hex>" lines, sorted by key
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/Text.h"
#include "modules/storage/KeyValueModule.h"
#include "modules/storage/KvStoreIo.h"
#include "tests/kv/KvTestFiles.h"

namespace {

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    using namespace HalvotraWindows;
    if (argc != 4 || std::wstring(argv[2]) != L"dump") return 2;
    SetKvFolderForTesting(argv[1]);
    RNWinKV module;
    std::string out;
    for (const auto& [key, value] : module.getAllSync(FromHex(WideToUtf8(argv[3])))) {
        out += KvTesting::ToHex(key) + " " + KvTesting::ToHex(*value.TryGetString()) + "\n";
    }
    _setmode(_fileno(stdout), _O_BINARY);
    fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
