// The MIME lookup on hostile names: always an answer, and letter case never matters.
#include "fuzz/FuzzText.h"
#include "modules/storage/files/MimeTable.h"

using namespace HalvotraWindows;
using namespace HalvotraWindows::Fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring name = AsUtf16Units(data, size);
    const std::string type = MimeTypeForPath(name);
    HALVOTRA_FUZZ_CHECK(!type.empty());
    std::wstring upper = name;
    for (wchar_t& c : upper) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    HALVOTRA_FUZZ_CHECK(MimeTypeForPath(upper) == type);
    MimeTypeForExtension(name);
    return 0;
}
