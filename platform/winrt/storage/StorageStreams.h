#pragma once
// Windows.Storage.Streams: byte streams over files and memory. A copy of a handle shares the
// stream.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/winrt/Async.h"
#include "platform/winrt/Buffer.h"

namespace winrt::Windows::Storage::Streams {

namespace impl {
// What a stream reads from and writes to. Reads and writes block, so they belong on a worker
// thread. Every call throws hresult_error; after Close every call but Close fails with
// RO_E_CLOSED.
struct stream_source {
    virtual ~stream_source() = default;
    // Up to count bytes into buffer; 0 only at the end of the stream.
    virtual uint32_t Read(uint8_t* buffer, uint32_t count) = 0;
    // Bytes from the current position to the end, when the source knows them.
    virtual std::optional<uint64_t> Remaining() const = 0;
    virtual uint64_t Size() const = 0;
    virtual uint64_t Position() const = 0;
    virtual void Seek(uint64_t position) = 0;
    // All count bytes at the current position, growing the stream as needed. A source opened for
    // reading only fails with E_ACCESSDENIED.
    virtual void Write(const uint8_t* buffer, uint32_t count);
    // Makes what was written durable where the source has anything to flush.
    virtual void Flush() {}
    // Gives up the underlying resource; a second Close does nothing.
    virtual void Close() {}
};

// Throws the failure a stream reports once it is closed.
[[noreturn]] void throw_closed();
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
    void Close() const { m_source->Close(); }

protected:
    std::shared_ptr<impl::stream_source> m_source;
};

// A seekable stream of known size, usable as an input stream from its current position and, when
// opened for writing, as an output stream at its current position.
class IRandomAccessStream : public IInputStream {
public:
    using IInputStream::IInputStream;
    uint64_t Size() const { return m_source->Size(); }
    uint64_t Position() const { return m_source->Position(); }
    void Seek(uint64_t position) const { m_source->Seek(position); }

    // Blocking write of all count bytes at the current position.
    void WriteBlocking(const uint8_t* buffer, uint32_t count) const {
        m_source->Write(buffer, count);
    }

    // The buffer written at the current position on the thread pool; gives the bytes written.
    Foundation::IAsyncOperation<uint32_t> WriteAsync(Buffer buffer) const;
    // True once what was written is flushed.
    Foundation::IAsyncOperation<bool> FlushAsync() const;
};

// A growable random-access stream held in memory, empty and at position 0 when made.
class InMemoryRandomAccessStream : public IRandomAccessStream {
public:
    InMemoryRandomAccessStream();
    // Over the given bytes, at position 0.
    explicit InMemoryRandomAccessStream(std::vector<uint8_t> bytes);
};

class RandomAccessStream {
public:
    // Reads source from its current position to its end and writes it to destination at the
    // latter's position, on the thread pool; gives the number of bytes copied.
    static Foundation::IAsyncOperation<uint64_t> CopyAsync(IInputStream source,
                                                           IRandomAccessStream destination);
};

}  // namespace winrt::Windows::Storage::Streams
