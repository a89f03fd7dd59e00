// The EXIF orientation reader on hostile files: it ends, reads nothing outside the file, and its
// answer is always one of the eight orientations; a file whose only EXIF block comes before its
// scan gives that block's value, whatever follows the scan.
#include <vector>

#include "fuzz/FuzzText.h"
#include "codecs/ExifOrientation.h"

using namespace HalvotraWindows;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int orientation = ReadJpegExifOrientation(data, size);
    HALVOTRA_FUZZ_CHECK(orientation >= 1 && orientation <= 8);
    // The bytes as an IFD0 entry's value in a well-formed block: the reader finds what is there.
    if (size >= 1) {
        const uint8_t value = data[0];
        std::vector<uint8_t> file = {0xFF, 0xD8, 0xFF, 0xE1, 0,  30,   'E',  'x', 'i', 'f',   0,
                                     0,    'M',  'M',  0,    42, 0,    0,    0,   8,   0,     1,
                                     0x01, 0x12, 0,    3,    0,  0,    0,    1,   0,   value, 0,
                                     0,    0xFF, 0xC0, 0,    2,  0xFF, 0xDA, 0,   2};
        file.insert(file.end(), data + 1, data + size);
        const int read = ReadJpegExifOrientation(file.data(), file.size());
        HALVOTRA_FUZZ_CHECK(read == (value >= 1 && value <= 8 ? value : 1));
    }
    return 0;
}
