#pragma once
// Windows.Storage.Streams.Buffer / IBuffer: a byte buffer with a 32-bit length. Copies share the
// bytes, as copies of a Windows Runtime reference do.
#include <cstdint>
#include <memory>
#include <vector>

namespace winrt::Windows::Storage::Streams {

class Buffer {
public:
    Buffer() : m_bytes(std::make_shared<std::vector<uint8_t>>()) {}
    // Takes the bytes over without copying them. Throws hresult_error (E_INVALIDARG) when they do
    // not fit a 32-bit length.
    explicit Buffer(std::vector<uint8_t> bytes);

    uint32_t Length() const noexcept { return static_cast<uint32_t>(m_bytes->size()); }
    const uint8_t* data() const noexcept { return m_bytes->data(); }
    uint8_t* data() noexcept { return m_bytes->data(); }
    const std::vector<uint8_t>& Bytes() const noexcept { return *m_bytes; }

private:
    std::shared_ptr<std::vector<uint8_t>> m_bytes;
};

using IBuffer = Buffer;

}  // namespace winrt::Windows::Storage::Streams
