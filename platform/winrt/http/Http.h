#pragma once
// Windows.Web.Http: an HTTP client on WinHTTP with WinHTTP's defaults (redirects, proxy,
// certificate validation, time limits). Objects are handles: a copy shares the object.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/winrt/Async.h"
#include "platform/winrt/Buffer.h"
#include "platform/winrt/storage/StorageStreams.h"
#include "platform/winrt/Uri.h"

namespace winrt::Windows::Web::Http {

// When SendRequestAsync completes: once the whole body has been read, or once the response's
// headers have, the body then being read from the content as it arrives.
enum class HttpCompletionOption : int32_t {
    ResponseContentRead = 0,
    ResponseHeadersRead = 1,
};

enum class HttpStatusCode : int32_t {
    None = 0,
    Ok = 200,
    NoContent = 204,
    Found = 302,
    NotFound = 404,
};

class HttpMethod {
public:
    explicit HttpMethod(std::wstring method) : m_method(std::move(method)) {}
    static HttpMethod Get() { return HttpMethod(L"GET"); }
    static HttpMethod Put() { return HttpMethod(L"PUT"); }
    static HttpMethod Post() { return HttpMethod(L"POST"); }
    const std::wstring& Method() const noexcept { return m_method; }

private:
    std::wstring m_method;
};

namespace Headers {

using HeaderPairs = std::vector<std::pair<std::wstring, std::wstring>>;

// Name-value pairs in the order they were added; names that differ only in case stay apart.
class HttpHeaderCollectionBase {
public:
    HttpHeaderCollectionBase() : m_pairs(std::make_shared<HeaderPairs>()) {}

    // Adds the pair as given, except that a name or value holding CR, LF or NUL, or an empty
    // name, is refused (false): it could not travel as one header line.
    bool TryAppendWithoutValidation(std::wstring_view name, std::wstring_view value) const;
    // The value of the first pair whose name matches without regard to ASCII case.
    std::optional<std::wstring> TryLookup(std::wstring_view name) const;
    const HeaderPairs& Pairs() const noexcept { return *m_pairs; }
    size_t Size() const noexcept { return m_pairs->size(); }

private:
    std::shared_ptr<HeaderPairs> m_pairs;
};

class HttpRequestHeaderCollection : public HttpHeaderCollectionBase {};
class HttpContentHeaderCollection : public HttpHeaderCollectionBase {};

}  // namespace Headers

namespace impl {
struct http_content {
    virtual ~http_content() = default;
    // Bytes of the body (blocking: a request body of unknown length is read whole to learn it; a
    // response body still arriving gives its announced length, nothing when none was announced).
    virtual std::optional<uint64_t> Length() = 0;
    // Blocking read of the next body bytes to send; 0 at the end.
    virtual uint32_t Read(uint8_t* buffer, uint32_t count) = 0;
    // Goes back to the body's first byte so it can be sent again; false when it cannot.
    virtual bool Rewind() = 0;
    // The whole body (blocking).
    virtual Storage::Streams::IBuffer ReadAll() = 0;
    Headers::HttpContentHeaderCollection headers;
};
}  // namespace impl

// The body of a request or response with its content headers.
class IHttpContent {
public:
    IHttpContent() noexcept = default;
    explicit IHttpContent(std::shared_ptr<impl::http_content> content) noexcept
        : m_content(std::move(content)) {}
    explicit operator bool() const noexcept { return m_content != nullptr; }

    Headers::HttpContentHeaderCollection Headers() const { return m_content->headers; }
    Foundation::IAsyncOperation<Storage::Streams::IBuffer> ReadAsBufferAsync() const;
    // The body as a stream read as it arrives (blocking reads, for a worker thread).
    Foundation::IAsyncOperation<Storage::Streams::IInputStream> ReadAsInputStreamAsync() const;
    // The body decoded by the charset of its Content-Type (UTF-8 when it names none; a byte
    // order mark wins). An unknown charset fails with ERROR_NO_UNICODE_TRANSLATION.
    Foundation::IAsyncOperation<std::wstring> ReadAsStringAsync() const;

    const std::shared_ptr<impl::http_content>& get() const noexcept { return m_content; }

private:
    std::shared_ptr<impl::http_content> m_content;
};

// A request body pulled from an input stream while it is sent. A stream that knows its length
// (a random-access stream) goes out under a Content-Length from its current position; any other
// is read whole first to learn it, because chunked uploads are not dependable everywhere. A
// random-access stream, or a body read whole, can be sent again when a redirect asks for it.
class HttpStreamContent : public IHttpContent {
public:
    explicit HttpStreamContent(Storage::Streams::IInputStream stream);
    explicit HttpStreamContent(Storage::Streams::IRandomAccessStream stream);
    static HttpStreamContent CreateFromInputStream(Storage::Streams::IInputStream stream) {
        return HttpStreamContent(std::move(stream));
    }
    static HttpStreamContent CreateFromInputStream(Storage::Streams::IRandomAccessStream stream) {
        return HttpStreamContent(std::move(stream));
    }
};

class HttpRequestMessage {
public:
    HttpRequestMessage(HttpMethod method, Foundation::Uri uri);

    const HttpMethod& Method() const noexcept { return m_state->method; }
    const Foundation::Uri& RequestUri() const noexcept { return m_state->uri; }
    Headers::HttpRequestHeaderCollection Headers() const { return m_state->headers; }
    IHttpContent Content() const { return m_state->content; }
    void Content(IHttpContent content) const { m_state->content = std::move(content); }

private:
    struct State {
        HttpMethod method;
        Foundation::Uri uri;
        Headers::HttpRequestHeaderCollection headers;
        IHttpContent content;
    };
    std::shared_ptr<State> m_state;
};

class HttpResponseMessage {
public:
    HttpResponseMessage(HttpStatusCode status, IHttpContent content)
        : m_status(status), m_content(std::move(content)) {}
    HttpStatusCode StatusCode() const noexcept { return m_status; }
    IHttpContent Content() const { return m_content; }

private:
    HttpStatusCode m_status;
    IHttpContent m_content;
};

class HttpClient {
public:
    HttpClient();
    // Sends on the thread pool; completes once the whole response body has been read. Network
    // failures carry WinHTTP's error code (as an HRESULT) and its message; a body that ends
    // before its announced length fails as a terminated connection. Redirects are followed as
    // WinHTTP follows them for a GET (301, 302, 303, 307, 308, at most 10; never from https to
    // http); a request with a body follows only 307 and 308, sending the body again, and gets any
    // other redirect, or one whose body cannot be sent again, as its response. Once a redirect
    // leaves the request's origin, its Authorization, Proxy-Authorization and Cookie headers stay
    // behind (HttpRedirects.h).
    Foundation::IAsyncOperation<HttpResponseMessage> SendRequestAsync(
        HttpRequestMessage request) const;
    // With ResponseHeadersRead it completes once the headers have arrived; the response's content
    // then holds the connection and reads the body from it as it is asked for, and letting the
    // last copy of the response, its content and their streams go closes the request. A body
    // that ends before its announced length fails its last read as a terminated connection.
    Foundation::IAsyncOperation<HttpResponseMessage> SendRequestAsync(
        HttpRequestMessage request, HttpCompletionOption completion) const;

    struct Session;

private:
    std::shared_ptr<Session> m_session;
};

// Test seam: how long requests of clients created afterwards wait for each part of a response
// (WinHTTP's 30 s when never set); zero restores that default.
void SetReceiveTimeoutForTesting(uint32_t milliseconds) noexcept;

}  // namespace winrt::Windows::Web::Http
