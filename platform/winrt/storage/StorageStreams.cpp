#include "platform/winrt/storage/StorageStreams.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/winrt/Error.h"

namespace winrt::Windows::Storage::Streams {

namespace impl {

void stream_source::Write(const uint8_t*, uint32_t) {
    throw hresult_error(E_ACCESSDENIED);
}

void throw_closed() {
    throw hresult_error(RO_E_CLOSED);
}

}  // namespace impl

namespace {

class MemorySource final : public impl::stream_source {
public:
    explicit MemorySource(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    uint32_t Read(uint8_t* buffer, uint32_t count) override {
        CheckOpen();
        if (m_position >= m_bytes.size()) return 0;
        const uint64_t left = m_bytes.size() - m_position;
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, left));
        std::memcpy(buffer, m_bytes.data() + m_position, n);
        m_position += n;
        return n;
    }
    std::optional<uint64_t> Remaining() const override {
        CheckOpen();
        return m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
    }
    uint64_t Size() const override {
        CheckOpen();
        return m_bytes.size();
    }
    uint64_t Position() const override {
        CheckOpen();
        return m_position;
    }
    void Seek(uint64_t position) override {
        CheckOpen();
        m_position = position;
    }
    void Write(const uint8_t* buffer, uint32_t count) override {
        CheckOpen();
        const uint64_t end = m_position + count;
        if (end > m_bytes.max_size()) throw hresult_error(E_OUTOFMEMORY);
        // A write past the end fills the gap with zeros, as a seek past the end then a write does
        // in a file.
        if (end > m_bytes.size()) m_bytes.resize(static_cast<size_t>(end));
        if (count) std::memcpy(m_bytes.data() + m_position, buffer, count);
        m_position = end;
    }
    void Close() override {
        m_closed = true;
        std::vector<uint8_t>().swap(m_bytes);
    }

private:
    void CheckOpen() const {
        if (m_closed) impl::throw_closed();
    }
    std::vector<uint8_t> m_bytes;
    uint64_t m_position = 0;
    bool m_closed = false;
};

}  // namespace

Foundation::IAsyncOperation<uint32_t> IRandomAccessStream::WriteAsync(Buffer buffer) const {
    auto source = m_source;
    co_await resume_background();
    source->Write(buffer.data(), buffer.Length());
    co_return buffer.Length();
}

Foundation::IAsyncOperation<bool> IRandomAccessStream::FlushAsync() const {
    auto source = m_source;
    co_await resume_background();
    source->Flush();
    co_return true;
}

InMemoryRandomAccessStream::InMemoryRandomAccessStream()
    : IRandomAccessStream(std::make_shared<MemorySource>(std::vector<uint8_t>())) {}

InMemoryRandomAccessStream::InMemoryRandomAccessStream(std::vector<uint8_t> bytes)
    : IRandomAccessStream(std::make_shared<MemorySource>(std::move(bytes))) {}

Foundation::IAsyncOperation<uint64_t> RandomAccessStream::CopyAsync(
    IInputStream source, IRandomAccessStream destination) {
    co_await resume_background();
    std::vector<uint8_t> chunk(64 * 1024);
    uint64_t copied = 0;
    while (const uint32_t n =
               source.ReadBlocking(chunk.data(), static_cast<uint32_t>(chunk.size()))) {
        destination.WriteBlocking(chunk.data(), n);
        copied += n;
    }
    co_return copied;
}

}  // namespace winrt::Windows::Storage::Streams
