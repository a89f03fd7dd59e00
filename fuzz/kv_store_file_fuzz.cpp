// The store file decoder on hostile bytes: it never reads past the input or allocates for lengths
// the input cannot hold (the sanitizers watch), and whatever it accepts encodes to a file that
// decodes to the same entries.
#include "fuzz/FuzzText.h"
#include "modules/storage/keyvalue/KvStoreFile.h"

using namespace HalvotraWindows;
using namespace HalvotraWindows::Fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Small limits, so that the limit paths are reached with small inputs.
    const KvLimits limits{64, 4096};
    KvEntries entries;
    if (!DecodeKvStore(AsBytes(data, size), entries, limits)) return 0;
    HALVOTRA_FUZZ_CHECK(KvStoreFitsLimits(entries, limits));
    const std::string encoded = EncodeKvStore(entries, limits);
    HALVOTRA_FUZZ_CHECK(!encoded.empty());
    KvEntries again;
    HALVOTRA_FUZZ_CHECK(DecodeKvStore(encoded, again, limits));
    HALVOTRA_FUZZ_CHECK(again == entries);

    return 0;
}
