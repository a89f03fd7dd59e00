#pragma once
// The content of a received response: the whole body, already read, and the storage that large
// bodies are read into.
#include <cstddef>
#include <cstdint>

#include "platform/winrt/Http.h"

namespace winrt::Windows::Web::Http::impl {

// Room for a received body that grows with what arrives. Address space for the largest body a
// 32-bit count can hold is reserved up front, and memory is committed only as bytes come in: the
// bytes never move, and a body costs its own length, whatever length was announced for it.
class received_bytes {
public:
    static constexpr size_t kLimit = UINT32_MAX;

    // Throws hresult_error(E_OUTOFMEMORY) when the address space cannot be reserved.
    received_bytes();
    ~received_bytes();
    received_bytes(const received_bytes&) = delete;
    received_bytes& operator=(const received_bytes&) = delete;

    uint8_t* data() const noexcept { return m_base; }
    size_t size() const noexcept { return m_size; }
    // Throws hresult_error(E_OUTOFMEMORY) past kLimit or when memory cannot be committed.
    void append(const uint8_t* bytes, size_t count);

private:
    uint8_t* m_base = nullptr;
    size_t m_size = 0;
    size_t m_committed = 0;
};

struct received_content final : http_content {
    explicit received_content(Storage::Streams::IBuffer body) : m_body(std::move(body)) {}
    std::optional<uint64_t> Length() override { return m_body.Length(); }
    uint32_t Read(uint8_t* buffer, uint32_t count) override;
    bool Rewind() override {
        m_offset = 0;
        return true;
    }
    Storage::Streams::IBuffer ReadAll() override { return m_body; }

private:
    Storage::Streams::IBuffer m_body;
    uint64_t m_offset = 0;
};

}  // namespace winrt::Windows::Web::Http::impl
