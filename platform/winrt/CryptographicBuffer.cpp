#include "platform/winrt/CryptographicBuffer.h"

#include <limits>
#include <utility>

#include "common/Base64.h"
#include "platform/winrt/Error.h"

namespace winrt::Windows {

namespace Storage::Streams {

Buffer::Buffer(std::vector<uint8_t> bytes) {
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) throw hresult_error(E_INVALIDARG);
    auto owned = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
    m_data = owned->data();
    m_length = static_cast<uint32_t>(owned->size());
    m_owner = std::move(owned);
}

}  // namespace Storage::Streams

namespace Security::Cryptography {

using Storage::Streams::IBuffer;

IBuffer CryptographicBuffer::CreateFromByteArray(const uint8_t* data, size_t size) {
    if (size > std::numeric_limits<uint32_t>::max()) throw hresult_error(E_INVALIDARG);
    return IBuffer(std::vector<uint8_t>(data, data + size));
}

std::wstring CryptographicBuffer::EncodeToBase64String(const IBuffer& buffer) {
    return HalvotraWindows::Base64EncodeWide(buffer.data(), buffer.Length());
}

IBuffer CryptographicBuffer::DecodeFromBase64String(std::wstring_view value) {
    std::vector<uint8_t> bytes;
    if (!HalvotraWindows::Base64Decode(value, bytes)) throw hresult_error(E_INVALIDARG);
    return IBuffer(std::move(bytes));
}

void CryptographicBuffer::CopyToByteArray(const IBuffer& buffer, std::vector<uint8_t>& value) {
    value.assign(buffer.data(), buffer.data() + buffer.Length());
}

}  // namespace Security::Cryptography

}  // namespace winrt::Windows
