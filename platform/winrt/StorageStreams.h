#pragma once
// Windows.Storage.Streams: byte streams over files. A copy of a handle shares the stream.
#include <cstdint>
#include <memory>
#include <optional>

namespace winrt::Windows::Storage::Streams {

namespace impl {
// What a stream reads from. Reads block, so they belong on a worker thread.
struct stream_source {
    virtual ~stream_source() = default;
    // Up to count bytes into buffer; 0 only at the end of the stream. Throws hresult_error.
    virtual uint32_t Read(uint8_t* buffer, uint32_t count) = 0;
    // Bytes from the current position to the end, when the source knows them.
    virtual std::optional<uint64_t> Remaining() const = 0;
    virtual uint64_t Size() const = 0;
    virtual uint64_t Position() const = 0;
    virtual void Seek(uint64_t position) = 0;
};
}  // namespace impl

// A sequential byte source.
class IInputStream {
public:
    IInputStream() noexcept = default;
    explicit IInputStream(std::shared_ptr<impl::stream_source> source) noexcept
        : m_source(std::move(source)) {}
    explicit operator bool() const noexcept { return m_source != nullptr; }

    // Blocking read of up to count bytes at the current position; 0 at the end.
    uint32_t ReadBlocking(uint8_t* buffer, uint32_t count) const {
        return m_source->Read(buffer, count);
    }
    // The bytes left to read, when known in advance (random-access streams know it).
    std::optional<uint64_t> TryComputeLength() const { return m_source->Remaining(); }

protected:
    std::shared_ptr<impl::stream_source> m_source;
};

// A seekable stream of known size, usable as an input stream from its current position.
class IRandomAccessStream : public IInputStream {
public:
    using IInputStream::IInputStream;
    uint64_t Size() const { return m_source->Size(); }
    uint64_t Position() const { return m_source->Position(); }
    void Seek(uint64_t position) const { m_source->Seek(position); }
};

}  // namespace winrt::Windows::Storage::Streams
