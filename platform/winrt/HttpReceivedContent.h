#pragma once
// The content of a received response: the whole body, already read.
#include <cstring>
#include <vector>

#include "platform/winrt/Http.h"

namespace winrt::Windows::Web::Http::impl {

struct received_content final : http_content {
    explicit received_content(std::vector<uint8_t> bytes);
    std::optional<uint64_t> Length() override { return m_size; }
    uint32_t Read(uint8_t* buffer, uint32_t count) override;
    Storage::Streams::IBuffer ReadAll() override { return m_body; }

private:
    Storage::Streams::IBuffer m_body;
    uint64_t m_size = 0;
    uint64_t m_offset = 0;
};

}  // namespace winrt::Windows::Web::Http::impl
