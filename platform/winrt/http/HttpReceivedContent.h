#pragma once
// The content of a received response: the whole body, already read.
#include <cstdint>

#include "platform/winrt/http/Http.h"

namespace winrt::Windows::Web::Http::impl {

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
