#pragma once
// Windows.Storage.Streams.Buffer / IBuffer: a byte buffer with a 32-bit length. Copies share the
// bytes, as copies of a Windows Runtime reference do.
#include <cstdint>
#include <memory>
#include <vector>

namespace winrt::Windows::Storage::Streams {

class Buffer {
public:
    Buffer() = default;
    // Takes the bytes over without copying them. Throws hresult_error (E_INVALIDARG) when they do
    // not fit a 32-bit length.
    explicit Buffer(std::vector<uint8_t> bytes);
    // Bytes held by another owner, which the buffer and its copies keep alive.
    Buffer(std::shared_ptr<void> owner, uint8_t* data, uint32_t length) noexcept
        : m_owner(std::move(owner)), m_data(data), m_length(length) {}

    uint32_t Length() const noexcept { return m_length; }
    const uint8_t* data() const noexcept { return m_data; }
    uint8_t* data() noexcept { return m_data; }

private:
    std::shared_ptr<void> m_owner;
    uint8_t* m_data = nullptr;
    uint32_t m_length = 0;
};

using IBuffer = Buffer;

}  // namespace winrt::Windows::Storage::Streams
