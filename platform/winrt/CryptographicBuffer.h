#pragma once
// Windows.Security.Cryptography.CryptographicBuffer: the byte-buffer conversions the modules use,
// over the project's base64 codec (standard alphabet with '=' padding).
//
// DecodeFromBase64String accepts only canonical base64: a length that is a multiple of four,
// characters of the standard alphabet, '=' only as the last one or two characters, zero bits left
// over by the padding, and no white space or line breaks. The empty text decodes to an empty
// buffer. Anything else is refused with hresult_error(E_INVALIDARG).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winrt/Buffer.h"

namespace winrt::Windows::Security::Cryptography {

class CryptographicBuffer {
public:
    CryptographicBuffer() = delete;

    // A buffer holding a copy of the bytes; E_INVALIDARG beyond a 32-bit length.
    static Storage::Streams::IBuffer CreateFromByteArray(const uint8_t* data, size_t size);
    static Storage::Streams::IBuffer CreateFromByteArray(const std::vector<uint8_t>& bytes) {
        return CreateFromByteArray(bytes.data(), bytes.size());
    }
    static std::wstring EncodeToBase64String(const Storage::Streams::IBuffer& buffer);
    static Storage::Streams::IBuffer DecodeFromBase64String(std::wstring_view value);
    static void CopyToByteArray(const Storage::Streams::IBuffer& buffer,
                                std::vector<uint8_t>& value);
};

}  // namespace winrt::Windows::Security::Cryptography
