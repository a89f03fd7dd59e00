// The image header reader on hostile files: it ends, reads nothing outside the file, and what it
// reports holds together: the largest image's pixels are the most pixels, the budget admits only
// sized files within it, and the JPEG marker walk only moves forward.
#include "codecs/ImageHeader.h"

#include "fuzz/FuzzText.h"

using namespace HalvotraWindows;

namespace {

// Reads fail outside the file, as a stream's do; each read is checked against the file's bounds.
class CheckedBytes final : public ByteSource {
public:
    CheckedBytes(const uint8_t* data, size_t size) : m_memory(data, size), m_size(size) {}
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, uint8_t* out, size_t count) override {
        const bool inside = offset <= m_size && count <= m_size - offset;
        const bool read = m_memory.ReadAt(offset, out, count);
        HALVOTRA_FUZZ_CHECK(read == inside);
        return read;
    }

private:
    MemoryBytes m_memory;
    size_t m_size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckedBytes bytes(data, size);
    const DeclaredImage image = ReadDeclaredImage(bytes);
    if (image.sized) {
        HALVOTRA_FUZZ_CHECK(image.format != ImageFormat::Unknown);
        HALVOTRA_FUZZ_CHECK(image.heldPixels >= image.mostPixels);
        HALVOTRA_FUZZ_CHECK(image.mostPixels ==
                            uint64_t(image.largest.width) * image.largest.height);
        // At least 4 bytes a pixel.
        HALVOTRA_FUZZ_CHECK(image.mostFrameBytes / 4 >= image.mostPixels ||
                            image.mostFrameBytes == UINT64_MAX);
    }
    if (WithinDecodingBudget(image)) {
        HALVOTRA_FUZZ_CHECK(image.sized && image.mostPixels <= kMaxSourcePixels &&
                            image.mostFrameBytes <= kMaxFrameBytes &&
                            image.heldPixels <= kMaxSourcePixels);
    }
    JpegMarkers markers(bytes);
    uint64_t last = 0;
    while (const auto segment = markers.Next()) {
        HALVOTRA_FUZZ_CHECK(segment->body > last && segment->body <= size);
        last = segment->body;
    }
    return 0;
}
