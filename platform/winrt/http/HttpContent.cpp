/*
 * Implements the body side of the HTTP types: request bodies pulled from streams, reading a
 * content as a buffer, string or stream, and the header collection's append and lookup. The sender
 * drives a request body through Length, Read and Rewind. When a stream cannot tell its length,
 * Length reads it whole into memory, and Read, Rewind and ReadAll then work from that copy.
 * Blocking reads move to the thread pool first, each holding its own reference to the content.
 */
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "common/Text.h"
#include "platform/winrt/Error.h"
#include "platform/winrt/http/Http.h"
#include "platform/winrt/http/HttpContentRules.h"
#include "platform/winrt/http/HttpReceivedContent.h"

namespace winrt::Windows::Web::Http {

namespace {

using HalvotraWindows::AsciiEqualIgnoringCase;

// Bytes in a code page other than UTF-8 and UTF-16, converted by the system; nothing for a code
// page this system cannot convert, which fails like an unknown charset.
std::optional<std::wstring> FromCodePage(uint32_t codePage, std::string_view bytes) {
    // MultiByteToWideChar takes an int length, so a longer body cannot be passed and is reported
    // as out of memory.
    if (bytes.size() > INT_MAX) throw hresult_error(E_OUTOFMEMORY);
    const int length = static_cast<int>(bytes.size());
    // The first call passes no output buffer and only sizes the result; the second fills a string
    // of exactly that size.
    const int wide = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
    if (wide <= 0) return std::nullopt;
    std::wstring text(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), length, text.data(), wide);
    return text;
}

std::wstring DecodeText(const uint8_t* data, size_t size, std::wstring_view charset) {
    std::optional<std::wstring> text =
        DecodeBodyText({reinterpret_cast<const char*>(data), size}, charset, FromCodePage);
    // An unknown charset, or a code page this system cannot convert, ends here.
    if (!text) throw hresult_error(HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION));
    return std::move(*text);
}

// A request body pulled from a stream.
struct stream_content final : impl::http_content {
    explicit stream_content(Storage::Streams::IInputStream source) : stream(std::move(source)) {}
    // A random-access stream can go back to where the body starts, to be sent again.
    explicit stream_content(Storage::Streams::IRandomAccessStream source)
        : stream(source), seekable(source), start(source.Position()) {}

    // Example: a stream that cannot compute its length and holds 3 MiB is buffered on the first
    // call, which returns 3,145,728; from then on Read copies slices of that buffer.
    std::optional<uint64_t> Length() override {
        if (!buffered) {
            if (auto length = stream.TryComputeLength()) return length;
            Buffer();
        }
        return buffered->size();
    }
    uint32_t Read(uint8_t* buffer, uint32_t count) override {
        if (!buffered) return stream.ReadBlocking(buffer, count);
        // take never exceeds the bytes left, so 0 marks the end just as the stream's own end does.
        const size_t take = std::min<size_t>(count, buffered->size() - offset);
        if (take) std::memcpy(buffer, buffered->data() + offset, take);
        offset += take;
        return static_cast<uint32_t>(take);
    }
    // A seekable stream goes back to the position it had at construction, not to 0, so a stream
    // handed over partway through is resent from that point.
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
        // Only the bytes from offset on are returned, the part Read has not yet handed out.
        return Storage::Streams::Buffer(std::vector<uint8_t>(
            buffered->begin() + static_cast<ptrdiff_t>(offset), buffered->end()));
    }

    // Reads in 64 KiB steps until ReadBlocking returns 0, then resets offset so reads start from
    // the first buffered byte.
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

// A body read as a sequential stream; it cannot seek and knows no size but the announced one.
struct content_stream final : Storage::Streams::impl::stream_source {
    explicit content_stream(std::shared_ptr<impl::http_content> body) : content(std::move(body)) {}

    uint32_t Read(uint8_t* buffer, uint32_t count) override {
        const uint32_t read = content->Read(buffer, count);
        position += read;
        return read;
    }
    // Bytes left are the announced length minus what was read; there is no answer when no length
    // is known or when more has arrived than was announced.
    std::optional<uint64_t> Remaining() const override {
        const std::optional<uint64_t> length = content->Length();
        if (!length || *length < position) return std::nullopt;
        return *length - position;
    }
    uint64_t Size() const override { throw hresult_error(E_NOTIMPL); }
    uint64_t Position() const override { return position; }
    void Seek(uint64_t) override { throw hresult_error(E_NOTIMPL); }

    std::shared_ptr<impl::http_content> content;
    uint64_t position = 0;
};

}  // namespace

namespace Headers {

bool HttpHeaderCollectionBase::TryAppendWithoutValidation(std::wstring_view name,
                                                          std::wstring_view value) const {
    // The length 3 keeps the NUL inside the view; the literal alone would end before it.
    constexpr std::wstring_view kLineBreaking(L"\r\n\0", 3);
    if (name.empty() || name.find_first_of(kLineBreaking) != std::wstring_view::npos ||
        value.find_first_of(kLineBreaking) != std::wstring_view::npos) {
        return false;
    }
    m_pairs->emplace_back(name, value);
    return true;
}

// The first match wins, so a same-named pair added later is never returned.
std::optional<std::wstring> HttpHeaderCollectionBase::TryLookup(std::wstring_view name) const {
    for (const auto& [key, value] : *m_pairs) {
        if (AsciiEqualIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

}  // namespace Headers

namespace impl {

uint32_t received_content::Read(uint8_t* buffer, uint32_t count) {
    // Once m_offset reaches the body's length, take is 0 and the read reports the end.
    const uint64_t take = std::min<uint64_t>(count, m_body.Length() - m_offset);
    if (take) std::memcpy(buffer, m_body.data() + m_offset, static_cast<size_t>(take));
    m_offset += take;
    return static_cast<uint32_t>(take);
}

}  // namespace impl

Foundation::IAsyncOperation<Storage::Streams::IBuffer> IHttpContent::ReadAsBufferAsync() const {
    // The shared_ptr is copied before the coroutine leaves for the thread pool, so the content
    // outlives this handle while it is read there.
    std::shared_ptr<impl::http_content> content = m_content;
    co_await resume_background();
    co_return content->ReadAll();
}

Foundation::IAsyncOperation<Storage::Streams::IInputStream> IHttpContent::ReadAsInputStreamAsync()
    const {
    // Nothing is read here, so there is no switch to the thread pool; each read on the returned
    // stream blocks its caller.
    co_return Storage::Streams::IInputStream(std::make_shared<content_stream>(m_content));
}

Foundation::IAsyncOperation<std::wstring> IHttpContent::ReadAsStringAsync() const {
    std::shared_ptr<impl::http_content> content = m_content;
    co_await resume_background();
    const Storage::Streams::IBuffer body = content->ReadAll();
    const std::wstring charset =
        CharsetOfContentType(content->headers.TryLookup(L"Content-Type").value_or(L""));
    co_return DecodeText(body.data(), body.Length(), charset);
}

HttpStreamContent::HttpStreamContent(Storage::Streams::IInputStream stream)
    : IHttpContent(std::make_shared<stream_content>(std::move(stream))) {}

HttpStreamContent::HttpStreamContent(Storage::Streams::IRandomAccessStream stream)
    : IHttpContent(std::make_shared<stream_content>(std::move(stream))) {}

// Headers and content start empty; the state is shared, so every copy of the message sees content
// set later.
HttpRequestMessage::HttpRequestMessage(HttpMethod method, Foundation::Uri uri)
    : m_state(std::make_shared<State>(State{std::move(method), std::move(uri), {}, {}})) {}

}  // namespace winrt::Windows::Web::Http
