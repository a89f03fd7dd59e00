#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "common/Text.h"
#include "common/Trace.h"
#include "platform/winrt/Error.h"
#include "platform/winrt/http/Http.h"
#include "platform/winrt/http/HttpContentRules.h"
#include "platform/winrt/http/HttpInternetHandle.h"
#include "platform/winrt/http/HttpRedirects.h"
#include "platform/winrt/http/HttpReceivedContent.h"

namespace winrt::Windows::Web::Http {

namespace {

using HalvotraWindows::AsciiEqualIgnoringCase;

constexpr uint32_t kTransferChunk = 1u << 20;
constexpr size_t kReadChunk = 1u << 20;
// From this announced length on (and when none is announced) the body is read through
// ReceiveThroughRing; smaller bodies are read through one small chunk.
constexpr uint64_t kRingFrom = 1u << 20;
// WinHTTP's default limit on the redirects one request follows.
constexpr int kMaxRedirects = 10;

std::atomic<uint32_t> g_receiveTimeout{0};

// Wine reports some socket failures by their Winsock codes, for which it has no text; Windows
// reports them as these WinHTTP errors.
DWORD WinHttpCode(DWORD error) {
    constexpr DWORD kSocketTimedOut = 10060;  // WSAETIMEDOUT
    constexpr DWORD kSocketReset = 10054;     // WSAECONNRESET
    constexpr DWORD kSocketAborted = 10053;   // WSAECONNABORTED
    if (error == kSocketTimedOut) return ERROR_WINHTTP_TIMEOUT;
    if (error == kSocketReset || error == kSocketAborted) return ERROR_WINHTTP_CONNECTION_ERROR;
    return error;
}

// Room for a received body that grows with what arrives. Address space for the largest body a
// 32-bit count can hold is reserved up front, and memory is committed only as bytes come in: the
// bytes never move, and a body costs its own length, whatever length was announced for it.
class ReceivedBytes {
public:
    static constexpr size_t kLimit = UINT32_MAX;
    // Committed in steps, so that neither each append nor the body's tail costs much.
    static constexpr size_t kCommitStep = 4u << 20;
    static constexpr size_t kReserved = (kLimit + kCommitStep) / kCommitStep * kCommitStep;

    // Throws hresult_error(E_OUTOFMEMORY) when the address space cannot be reserved.
    ReceivedBytes() {
        m_base =
            static_cast<uint8_t*>(VirtualAlloc(nullptr, kReserved, MEM_RESERVE, PAGE_NOACCESS));
        if (!m_base) throw hresult_error(E_OUTOFMEMORY);
    }
    ~ReceivedBytes() { VirtualFree(m_base, 0, MEM_RELEASE); }
    ReceivedBytes(const ReceivedBytes&) = delete;
    ReceivedBytes& operator=(const ReceivedBytes&) = delete;

    uint8_t* data() const noexcept { return m_base; }
    size_t size() const noexcept { return m_size; }
    // Throws hresult_error(E_OUTOFMEMORY) past kLimit or when memory cannot be committed.
    void append(const uint8_t* bytes, size_t count) {
        if (count > kLimit - m_size) throw hresult_error(E_OUTOFMEMORY);
        const size_t end = m_size + count;
        if (end > m_committed) {
            const size_t commit = (end - m_committed + kCommitStep - 1) / kCommitStep * kCommitStep;
            if (!VirtualAlloc(m_base + m_committed, commit, MEM_COMMIT, PAGE_READWRITE))
                throw hresult_error(E_OUTOFMEMORY);
            m_committed += commit;
        }
        std::memcpy(m_base + m_size, bytes, count);
        m_size = end;
    }

private:
    uint8_t* m_base = nullptr;
    size_t m_size = 0;
    size_t m_committed = 0;
};

[[noreturn]] void ThrowWinHttpError(DWORD error) {
    throw_hresult(HRESULT_FROM_WIN32(WinHttpCode(error)));
}
[[noreturn]] void ThrowWinHttpError() {
    ThrowWinHttpError(GetLastError());
}

void AddHeaders(HINTERNET request, const Headers::HeaderPairs& pairs, bool withCredentials) {
    for (const auto& [name, value] : pairs) {
        if (!withCredentials && IsCredentialHeader(name)) continue;
        const std::wstring line = name + L": " + value;
        // A pair WinHTTP will not take is not sent, like one the collection refused.
        if (!WinHttpAddRequestHeaders(request, line.c_str(), static_cast<DWORD>(line.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD)) {
            HalvotraWindows::TraceCode("HTTP request header not sent", GetLastError());
        }
    }
}

std::optional<std::wstring> QueryHeaderText(HINTERNET request, DWORD level) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, level, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, level, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    text.resize(size / sizeof(wchar_t));
    return text;
}

// The response's content headers, in the order the server sent them.
void ReadContentHeaders(HINTERNET request, const Headers::HttpContentHeaderCollection& headers) {
    const auto raw = QueryHeaderText(request, WINHTTP_QUERY_RAW_HEADERS_CRLF);
    if (!raw) return;
    for (const auto& [name, value] : ContentHeaderLines(*raw))
        headers.TryAppendWithoutValidation(name, value);
}

void SendBody(HINTERNET request, impl::http_content& content, uint64_t length) {
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(length, kTransferChunk)));
    uint64_t sent = 0;
    while (sent < length) {
        const uint32_t want =
            static_cast<uint32_t>(std::min<uint64_t>(chunk.size(), length - sent));
        const uint32_t got = content.Read(chunk.data(), want);
        // The body ended before the length it announced: the request cannot be completed.
        if (got == 0) throw hresult_error(HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
        DWORD offset = 0;
        while (offset < got) {
            DWORD written = 0;
            if (!WinHttpWriteData(request, chunk.data() + offset, got - offset, &written)) {
                ThrowWinHttpError();
            }
            offset += written;
        }
        sent += got;
    }
}

// The length the response announces for its body: nothing when it announces none or comes in
// chunks. A length that is no decimal number is no valid response; one past what a 32-bit count
// holds cannot be received.
std::optional<uint64_t> AnnouncedLength(HINTERNET request) {
    if (const auto coding = QueryHeaderText(request, WINHTTP_QUERY_TRANSFER_ENCODING)) {
        if (!AsciiEqualIgnoringCase(*coding, L"identity")) return std::nullopt;
    }
    const auto text = QueryHeaderText(request, WINHTTP_QUERY_CONTENT_LENGTH);
    if (!text) return std::nullopt;
    const ContentLength length = ReadContentLength(*text, ReceivedBytes::kLimit);
    if (length.status == ContentLengthStatus::Invalid) {
        throw hresult_error(HRESULT_FROM_WIN32(ERROR_WINHTTP_INVALID_SERVER_RESPONSE));
    }
    if (length.status == ContentLengthStatus::TooLarge) throw hresult_error(E_OUTOFMEMORY);
    return length.value;
}

// A small body, read through one chunk into storage that grows with what arrives.
Storage::Streams::IBuffer ReceiveDirect(HINTERNET request) {
    std::vector<uint8_t> body;
    std::vector<uint8_t> chunk(64u << 10);
    for (;;) {
        DWORD read = 0;
        if (!WinHttpReadData(request, chunk.data(), static_cast<DWORD>(chunk.size()), &read)) {
            ThrowWinHttpError();
        }
        if (read == 0) break;
        if (read > ReceivedBytes::kLimit - body.size()) throw hresult_error(E_OUTOFMEMORY);
        body.insert(body.end(), chunk.data(), chunk.data() + read);
    }
    return Storage::Streams::IBuffer(std::move(body));
}

// Reads the body into a few reused chunks on this thread while a second thread appends them to
// the body's storage. The first write to each page of fresh memory is costly (a page fault
// apiece); done by the appending thread, it overlaps the reads instead of adding to them.
Storage::Streams::IBuffer ReceiveThroughRing(HINTERNET request) {
    constexpr size_t kSlots = 4;
    struct Slot {
        std::vector<uint8_t> bytes = std::vector<uint8_t>(kReadChunk);
        size_t size = 0;
    };
    std::array<Slot, kSlots> slots;
    std::mutex lock;
    std::condition_variable changed;
    size_t filled = 0;    // slots handed to the appending thread, counted from the start
    size_t appended = 0;  // slots it has emptied
    bool finished = false;
    std::exception_ptr appendFailure;

    const auto body = std::make_shared<ReceivedBytes>();
    std::thread appender([&] {
        try {
            for (;;) {
                std::unique_lock guard(lock);
                changed.wait(guard, [&] { return filled > appended || finished; });
                if (filled == appended) return;
                const Slot& slot = slots[appended % kSlots];
                guard.unlock();
                body->append(slot.bytes.data(), slot.size);
                guard.lock();
                ++appended;
                changed.notify_all();
            }
        } catch (...) {
            const std::lock_guard guard(lock);
            appendFailure = std::current_exception();
            changed.notify_all();
        }
    });
    // Stops the appending thread; the failure it met, if any, is the one to report.
    const auto stop = [&] {
        {
            const std::lock_guard guard(lock);
            finished = true;
        }
        changed.notify_all();
        appender.join();
        if (appendFailure) std::rethrow_exception(appendFailure);
    };

    for (;;) {
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return filled - appended < kSlots || appendFailure; });
            if (appendFailure) break;
        }
        Slot& slot = slots[filled % kSlots];
        DWORD read = 0;
        if (!WinHttpReadData(request, slot.bytes.data(), static_cast<DWORD>(kReadChunk), &read)) {
            const DWORD error = GetLastError();
            stop();
            ThrowWinHttpError(error);
        }
        if (read == 0) break;
        slot.size = read;
        {
            const std::lock_guard guard(lock);
            ++filled;
        }
        changed.notify_all();
    }
    stop();
    return Storage::Streams::IBuffer(body, body->data(), static_cast<uint32_t>(body->size()));
}

bool IsBodyless(DWORD status) {
    return status < 200 || status == 204 || status == 304;
}

// The length of the response's body: none for a status that has no body.
std::optional<uint64_t> BodyLength(HINTERNET request, DWORD status) {
    return IsBodyless(status) ? std::optional<uint64_t>(0) : AnnouncedLength(request);
}

// The whole body. Wine ends the read normally when the connection closes (or resets) before the
// announced length has arrived; such a body is incomplete, as Windows reports it.
Storage::Streams::IBuffer ReadBody(HINTERNET request, DWORD status) {
    const bool bodyless = IsBodyless(status);
    const std::optional<uint64_t> announced = BodyLength(request, status);
    Storage::Streams::IBuffer body =
        announced && *announced < kRingFrom ? ReceiveDirect(request) : ReceiveThroughRing(request);
    if (announced && !bodyless && body.Length() != *announced) {
        throw hresult_error(HRESULT_FROM_WIN32(ERROR_WINHTTP_CONNECTION_ERROR));
    }
    return body;
}

}  // namespace

void SetReceiveTimeoutForTesting(uint32_t milliseconds) noexcept {
    g_receiveTimeout = milliseconds;
}

// One WinHTTP session per client, opened on its first request and closed with the client.
struct HttpClient::Session {
    std::once_flag opened;
    InternetHandle handle;
    DWORD error = 0;
    HINTERNET Get() {
        std::call_once(opened, [this] {
            handle.Reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
            if (!handle) {
                error = GetLastError();
            } else if (const uint32_t receive = g_receiveTimeout.load()) {
                // WinHTTP's defaults for the others: no resolve limit, 60 s connect, 30 s send.
                WinHttpSetTimeouts(handle.Get(), 0, 60000, 30000, static_cast<int>(receive));
            }
        });
        if (!handle) throw hresult_error(HRESULT_FROM_WIN32(error));
        return handle.Get();
    }
};

HttpClient::HttpClient() : m_session(std::make_shared<Session>()) {}

namespace {

// One request and its response, on a connection of its own.
struct Exchange {
    InternetHandle connection;
    InternetHandle request;
    DWORD status = 0;
};

// Without credentials, the caller's Authorization, Proxy-Authorization and Cookie stay behind.
Exchange SendOnce(HttpClient::Session& session, const Foundation::Uri& uri,
                  const HttpRequestMessage& message, bool withCredentials) {
    const bool secure = uri.SchemeName() == L"https";
    if (!secure && uri.SchemeName() != L"http") {
        throw hresult_error(HRESULT_FROM_WIN32(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
    }
    std::wstring host = uri.Host();
    if (host.size() > 2 && host.front() == L'[' && host.back() == L']') {
        host = host.substr(1, host.size() - 2);
    }
    Exchange exchange;
    exchange.connection.Reset(
        WinHttpConnect(session.Get(), host.c_str(), static_cast<INTERNET_PORT>(uri.Port()), 0));
    if (!exchange.connection) ThrowWinHttpError();

    const std::wstring target = Foundation::EscapeForRequest(uri.Path() + uri.Query());
    exchange.request.Reset(WinHttpOpenRequest(
        exchange.connection.Get(), message.Method().Method().c_str(), target.c_str(), nullptr,
        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
        WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
            (secure ? WINHTTP_FLAG_SECURE : 0)));
    const HINTERNET request = exchange.request.Get();
    if (!request) ThrowWinHttpError();
    // Redirects are followed by Send: Wine would send a redirected request without its body.
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable))) {
        ThrowWinHttpError();
    }

    AddHeaders(request, message.Headers().Pairs(), withCredentials);
    const IHttpContent content = message.Content();
    uint64_t length = 0;
    if (content) {
        AddHeaders(request, content.Headers().Pairs(), withCredentials);
        length = content.get()->Length().value_or(0);
    }

    DWORD total = static_cast<DWORD>(length);
    if (length > UINT32_MAX) {
        // Past what the total-length argument can say: announce the length ourselves.
        const std::wstring line = L"Content-Length: " + std::to_wstring(length);
        if (!WinHttpAddRequestHeaders(request, line.c_str(), static_cast<DWORD>(line.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
            ThrowWinHttpError();
        }
        total = WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH;
    }
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            total, 0)) {
        ThrowWinHttpError();
    }
    if (content && length > 0) SendBody(request, *content.get(), length);
    if (!WinHttpReceiveResponse(request, nullptr)) ThrowWinHttpError();

    DWORD statusSize = sizeof(exchange.status);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &exchange.status, &statusSize,
                             WINHTTP_NO_HEADER_INDEX)) {
        ThrowWinHttpError();
    }
    return exchange;
}

// A response body read from its request as it is asked for; the request and its connection close
// with the content.
struct streamed_content final : impl::http_content {
    streamed_content(Exchange exchange, std::optional<uint64_t> announced)
        : m_exchange(std::move(exchange)), m_announced(announced) {}

    std::optional<uint64_t> Length() override { return m_announced; }
    uint32_t Read(uint8_t* buffer, uint32_t count) override {
        if (m_ended || count == 0) return 0;
        DWORD read = 0;
        if (!WinHttpReadData(m_exchange.request.Get(), buffer, count, &read)) ThrowWinHttpError();
        m_received += read;
        if (read == 0) {
            m_ended = true;
            // As for a body read whole: one that ends short of its announced length is cut off.
            if (m_announced && m_received != *m_announced)
                throw hresult_error(HRESULT_FROM_WIN32(ERROR_WINHTTP_CONNECTION_ERROR));
        }
        return read;
    }
    bool Rewind() override { return false; }
    Storage::Streams::IBuffer ReadAll() override {
        std::vector<uint8_t> body;
        std::vector<uint8_t> chunk(64u << 10);
        while (const uint32_t read = Read(chunk.data(), static_cast<uint32_t>(chunk.size()))) {
            if (read > ReceivedBytes::kLimit - body.size()) throw hresult_error(E_OUTOFMEMORY);
            body.insert(body.end(), chunk.data(), chunk.data() + read);
        }
        return Storage::Streams::IBuffer(std::move(body));
    }

private:
    Exchange m_exchange;
    std::optional<uint64_t> m_announced;
    uint64_t m_received = 0;
    bool m_ended = false;
};

Foundation::IAsyncOperation<HttpResponseMessage> Send(std::shared_ptr<HttpClient::Session> session,
                                                      HttpRequestMessage message,
                                                      HttpCompletionOption completion) {
    co_await resume_background();

    Foundation::Uri uri = message.RequestUri();
    // Once the request has left the origin they were given for, the caller's credentials stay
    // behind for good.
    bool withCredentials = true;
    for (int redirects = 0;; ++redirects) {
        Exchange exchange = SendOnce(*session, uri, message, withCredentials);
        const HINTERNET request = exchange.request.Get();
        const IHttpContent content = message.Content();
        const std::optional<std::wstring> location =
            QueryHeaderText(request, WINHTTP_QUERY_LOCATION);
        const RedirectStep step =
            DecideRedirect(exchange.status, static_cast<bool>(content), uri.Parts(),
                           location ? std::optional<std::wstring_view>(*location) : std::nullopt);
        if (step.action == RedirectAction::Fail) {
            HalvotraWindows::Trace("HTTP redirect", "the Location is no http or https URI");
            throw hresult_error(HRESULT_FROM_WIN32(ERROR_WINHTTP_REDIRECT_FAILED));
        }
        if (step.action == RedirectAction::Follow && redirects == kMaxRedirects) {
            throw hresult_error(HRESULT_FROM_WIN32(ERROR_WINHTTP_REDIRECT_FAILED));
        }
        // A body that cannot be sent again makes the redirect the answer.
        if (step.action == RedirectAction::Follow && (!content || content.get()->Rewind())) {
            uri = Foundation::Uri(step.to);
            withCredentials = withCredentials && step.keepsCredentials;
            continue;
        }
        const auto status = static_cast<HttpStatusCode>(exchange.status);
        if (completion == HttpCompletionOption::ResponseHeadersRead) {
            const std::optional<uint64_t> announced = BodyLength(request, exchange.status);
            auto streamed = std::make_shared<streamed_content>(std::move(exchange), announced);
            ReadContentHeaders(request, streamed->headers);
            co_return HttpResponseMessage(status, IHttpContent(streamed));
        }
        auto received =
            std::make_shared<impl::received_content>(ReadBody(request, exchange.status));
        ReadContentHeaders(request, received->headers);
        co_return HttpResponseMessage(status, IHttpContent(received));
    }
}

}  // namespace

Foundation::IAsyncOperation<HttpResponseMessage> HttpClient::SendRequestAsync(
    HttpRequestMessage request) const {
    return Send(m_session, std::move(request), HttpCompletionOption::ResponseContentRead);
}

Foundation::IAsyncOperation<HttpResponseMessage> HttpClient::SendRequestAsync(
    HttpRequestMessage request, HttpCompletionOption completion) const {
    return Send(m_session, std::move(request), completion);
}

}  // namespace winrt::Windows::Web::Http
