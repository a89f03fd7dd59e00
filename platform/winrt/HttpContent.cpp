#include <windows.h>

#include <algorithm>
#include <cstring>

#include "common/Text.h"
#include "platform/winrt/Error.h"
#include "platform/winrt/Http.h"
#include "platform/winrt/HttpCharsets.h"
#include "platform/winrt/HttpReceivedContent.h"

namespace winrt::Windows::Web::Http {

namespace {

using HalvotraWindows::AsciiEqualIgnoringCase;
using HalvotraWindows::AsciiLower;

std::wstring Trim(std::wstring_view text) {
    const size_t first = text.find_first_not_of(L" \t\"");
    if (first == std::wstring_view::npos) return {};
    const size_t last = text.find_last_not_of(L" \t\"");
    return AsciiLower(text.substr(first, last - first + 1));
}

// The charset parameter of a Content-Type value, lower-case; empty when there is none.
std::wstring CharsetOf(std::wstring_view contentType) {
    size_t start = contentType.find(L';');
    while (start != std::wstring_view::npos) {
        const size_t end = contentType.find(L';', start + 1);
        const std::wstring_view parameter = contentType.substr(start + 1, end - start - 1);
        const size_t equals = parameter.find(L'=');
        if (equals != std::wstring_view::npos && Trim(parameter.substr(0, equals)) == L"charset") {
            return Trim(parameter.substr(equals + 1));
        }
        start = end;
    }
    return {};
}

std::wstring DecodeUtf16(const uint8_t* data, size_t size, bool bigEndian) {
    std::wstring text(size / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t first = data[2 * i];
        const uint8_t second = data[2 * i + 1];
        text[i] = static_cast<wchar_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    }
    // Round-trip through UTF-8 so unpaired surrogates become U+FFFD like every other decoding.
    return HalvotraWindows::Utf8ToWide(HalvotraWindows::WideToUtf8(text));
}

std::wstring DecodeText(const uint8_t* data, size_t size, std::wstring_view charset) {
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        return HalvotraWindows::Utf8ToWide({reinterpret_cast<const char*>(data) + 3, size - 3});
    }
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE)
        return DecodeUtf16(data + 2, size - 2, false);
    if (size >= 2 && data[0] == 0xFE && data[1] == 0xFF)
        return DecodeUtf16(data + 2, size - 2, true);
    const std::optional<uint32_t> codePage =
        charset.empty() ? std::optional<uint32_t>(CP_UTF8) : CodePageOfCharset(charset);
    if (!codePage) throw hresult_error(HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION));
    if (*codePage == CP_UTF8)
        return HalvotraWindows::Utf8ToWide({reinterpret_cast<const char*>(data), size});
    if (*codePage == 1200) return DecodeUtf16(data, size, false);
    if (*codePage == 1201) return DecodeUtf16(data, size, true);
    if (size == 0) return {};
    if (size > INT_MAX) throw hresult_error(E_OUTOFMEMORY);
    const int length = static_cast<int>(size);
    const char* bytes = reinterpret_cast<const char*>(data);
    // A code page this system cannot convert fails here like an unknown charset.
    const int wide = MultiByteToWideChar(*codePage, 0, bytes, length, nullptr, 0);
    if (wide <= 0) throw hresult_error(HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION));
    std::wstring text(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(*codePage, 0, bytes, length, text.data(), wide);
    return text;
}

// A request body pulled from a stream.
struct stream_content final : impl::http_content {
    explicit stream_content(Storage::Streams::IInputStream source) : stream(std::move(source)) {}
    // A random-access stream can go back to where the body starts, to be sent again.
    explicit stream_content(Storage::Streams::IRandomAccessStream source)
        : stream(source), seekable(source), start(source.Position()) {}

    std::optional<uint64_t> Length() override {
        if (!buffered) {
            if (auto length = stream.TryComputeLength()) return length;
            Buffer();
        }
        return buffered->size();
    }
    uint32_t Read(uint8_t* buffer, uint32_t count) override {
        if (!buffered) return stream.ReadBlocking(buffer, count);
        const size_t take = std::min<size_t>(count, buffered->size() - offset);
        if (take) std::memcpy(buffer, buffered->data() + offset, take);
        offset += take;
        return static_cast<uint32_t>(take);
    }
    bool Rewind() override {
        if (buffered) {
            offset = 0;
        } else if (seekable) {
            seekable->Seek(start);
        } else {
            return false;
        }
        return true;
    }
    Storage::Streams::IBuffer ReadAll() override {
        if (!buffered) Buffer();
        return Storage::Streams::Buffer(std::vector<uint8_t>(
            buffered->begin() + static_cast<ptrdiff_t>(offset), buffered->end()));
    }

    void Buffer() {
        std::vector<uint8_t> bytes;
        uint8_t chunk[64 * 1024];
        while (const uint32_t got = stream.ReadBlocking(chunk, sizeof(chunk))) {
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        buffered = std::move(bytes);
        offset = 0;
    }

    Storage::Streams::IInputStream stream;
    std::optional<Storage::Streams::IRandomAccessStream> seekable;
    uint64_t start = 0;
    std::optional<std::vector<uint8_t>> buffered;
    size_t offset = 0;
};

}  // namespace

namespace Headers {

bool HttpHeaderCollectionBase::TryAppendWithoutValidation(std::wstring_view name,
                                                          std::wstring_view value) const {
    constexpr std::wstring_view kLineBreaking(L"\r\n\0", 3);
    if (name.empty() || name.find_first_of(kLineBreaking) != std::wstring_view::npos ||
        value.find_first_of(kLineBreaking) != std::wstring_view::npos) {
        return false;
    }
    m_pairs->emplace_back(name, value);
    return true;
}

std::optional<std::wstring> HttpHeaderCollectionBase::TryLookup(std::wstring_view name) const {
    for (const auto& [key, value] : *m_pairs) {
        if (AsciiEqualIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

}  // namespace Headers

namespace impl {

uint32_t received_content::Read(uint8_t* buffer, uint32_t count) {
    const uint64_t take = std::min<uint64_t>(count, m_body.Length() - m_offset);
    if (take) std::memcpy(buffer, m_body.data() + m_offset, static_cast<size_t>(take));
    m_offset += take;
    return static_cast<uint32_t>(take);
}

}  // namespace impl

Foundation::IAsyncOperation<Storage::Streams::IBuffer> IHttpContent::ReadAsBufferAsync() const {
    std::shared_ptr<impl::http_content> content = m_content;
    co_await resume_background();
    co_return content->ReadAll();
}

Foundation::IAsyncOperation<std::wstring> IHttpContent::ReadAsStringAsync() const {
    std::shared_ptr<impl::http_content> content = m_content;
    co_await resume_background();
    const Storage::Streams::IBuffer body = content->ReadAll();
    const std::wstring charset =
        CharsetOf(content->headers.TryLookup(L"Content-Type").value_or(L""));
    co_return DecodeText(body.data(), body.Length(), charset);
}

HttpStreamContent::HttpStreamContent(Storage::Streams::IInputStream stream)
    : IHttpContent(std::make_shared<stream_content>(std::move(stream))) {}

HttpStreamContent::HttpStreamContent(Storage::Streams::IRandomAccessStream stream)
    : IHttpContent(std::make_shared<stream_content>(std::move(stream))) {}

HttpRequestMessage::HttpRequestMessage(HttpMethod method, Foundation::Uri uri)
    : m_state(std::make_shared<State>(State{std::move(method), std::move(uri), {}, {}})) {}

}  // namespace winrt::Windows::Web::Http
