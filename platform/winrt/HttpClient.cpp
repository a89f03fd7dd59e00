#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cwchar>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/winrt/Error.h"
#include "platform/winrt/Http.h"
#include "platform/winrt/HttpReceivedContent.h"

namespace winrt::Windows::Web::Http {

namespace {

constexpr uint32_t kTransferChunk = 1u << 20;
constexpr size_t kReadChunk = 256u << 10;
// From this announced length on (and when none is announced) the body is read through
// ReceiveThroughRing; smaller bodies are read straight into their storage.
constexpr uint64_t kRingFrom = 1u << 20;

[[noreturn]] void ThrowWinHttpError() {
    throw_last_error();
}

class InternetHandle {
public:
    explicit InternetHandle(HINTERNET handle = nullptr) noexcept : m_handle(handle) {}
    ~InternetHandle() {
        if (m_handle) WinHttpCloseHandle(m_handle);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET get() const noexcept { return m_handle; }

private:
    HINTERNET m_handle;
};

bool IEquals(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](wchar_t x, wchar_t y) { return towlower(x) == towlower(y); });
}

bool IsContentHeader(std::wstring_view name) {
    return (name.size() >= 8 && IEquals(name.substr(0, 8), L"Content-")) ||
           IEquals(name, L"Expires") || IEquals(name, L"Last-Modified") || IEquals(name, L"Allow");
}

void AddHeaders(HINTERNET request, const Headers::HeaderPairs& pairs) {
    for (const auto& [name, value] : pairs) {
        const std::wstring line = name + L": " + value;
        // A pair WinHTTP will not take is not sent, like one the collection refused.
        WinHttpAddRequestHeaders(request, line.c_str(), static_cast<DWORD>(line.size()),
                                 WINHTTP_ADDREQ_FLAG_ADD);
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
    size_t start = raw->find(L"\r\n");  // skip the status line
    while (start != std::wstring::npos && start + 2 < raw->size()) {
        start += 2;
        const size_t end = raw->find(L"\r\n", start);
        const std::wstring line = raw->substr(start, end == std::wstring::npos ? end : end - start);
        const size_t colon = line.find(L':');
        if (colon != std::wstring::npos && colon > 0) {
            const std::wstring name = line.substr(0, colon);
            size_t valueStart = colon + 1;
            while (valueStart < line.size() &&
                   (line[valueStart] == L' ' || line[valueStart] == L'\t')) {
                ++valueStart;
            }
            if (IsContentHeader(name))
                headers.TryAppendWithoutValidation(name, line.substr(valueStart));
        }
        start = end;
    }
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

// Reads the body straight into its storage, sized from the announced length when there is one.
std::vector<uint8_t> ReceiveDirect(HINTERNET request, uint64_t announced) {
    std::vector<uint8_t> body;
    if (announced > 0) body.reserve(static_cast<size_t>(announced));
    for (;;) {
        DWORD read = 0;
        if (body.size() == body.capacity()) {
            // The announced length is reached (or none was announced): a small read tells whether
            // more follows before the body's storage grows.
            uint8_t probe[4096];
            if (!WinHttpReadData(request, probe, sizeof(probe), &read)) ThrowWinHttpError();
            if (read == 0) break;
            body.reserve(std::max<size_t>(body.capacity() * 2, body.size() + kReadChunk));
            body.insert(body.end(), probe, probe + read);
        } else {
            // Moderate reads straight into the storage: Wine's WinHTTP slows down on huge ones.
            const size_t size = body.size();
            const size_t take = std::min<size_t>(body.capacity() - size, kReadChunk);
            body.resize(size + take);
            const BOOL ok =
                WinHttpReadData(request, body.data() + size, static_cast<DWORD>(take), &read);
            body.resize(size + read);
            if (!ok) ThrowWinHttpError();
            if (read == 0) break;
        }
        // A received body is counted in 32 bits.
        if (body.size() > UINT32_MAX) throw hresult_error(E_OUTOFMEMORY);
    }
    return body;
}

// Reads the body into a few reused chunks on this thread while a second thread appends them to
// the body's storage. The first write to each page of a large fresh allocation is costly (a page
// fault apiece); done by the appending thread, it overlaps the reads instead of adding to them.
std::vector<uint8_t> ReceiveThroughRing(HINTERNET request, uint64_t announced) {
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

    std::vector<uint8_t> body;
    std::thread appender([&] {
        try {
            if (announced > 0) body.reserve(static_cast<size_t>(announced));
            for (;;) {
                std::unique_lock guard(lock);
                changed.wait(guard, [&] { return filled > appended || finished; });
                if (filled == appended) return;
                const Slot& slot = slots[appended % kSlots];
                guard.unlock();
                body.insert(body.end(), slot.bytes.data(), slot.bytes.data() + slot.size);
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

    uint64_t received = 0;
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
            throw_hresult(HRESULT_FROM_WIN32(error));
        }
        if (read == 0) break;
        received += read;
        // A received body is counted in 32 bits.
        if (received > UINT32_MAX) {
            stop();
            throw hresult_error(E_OUTOFMEMORY);
        }
        slot.size = read;
        {
            const std::lock_guard guard(lock);
            ++filled;
        }
        changed.notify_all();
    }
    stop();
    return body;
}

std::vector<uint8_t> ReadBody(HINTERNET request) {
    std::optional<uint64_t> announced;
    if (const auto length = QueryHeaderText(request, WINHTTP_QUERY_CONTENT_LENGTH)) {
        const unsigned long long value = wcstoull(length->c_str(), nullptr, 10);
        if (value <= UINT32_MAX) announced = value;
    }
    if (announced && *announced < kRingFrom) return ReceiveDirect(request, *announced);
    return ReceiveThroughRing(request, announced.value_or(0));
}

}  // namespace

// One WinHTTP session per client, opened on its first request and closed with the client.
struct HttpClient::Session {
    std::once_flag opened;
    HINTERNET handle = nullptr;
    DWORD error = 0;
    ~Session() {
        if (handle) WinHttpCloseHandle(handle);
    }
    HINTERNET Get() {
        std::call_once(opened, [this] {
            handle = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0);
            if (!handle) error = GetLastError();
        });
        if (!handle) throw hresult_error(HRESULT_FROM_WIN32(error));
        return handle;
    }
};

HttpClient::HttpClient() : m_session(std::make_shared<Session>()) {}

namespace {

Foundation::IAsyncOperation<HttpResponseMessage> Send(std::shared_ptr<HttpClient::Session> session,
                                                      HttpRequestMessage message) {
    co_await resume_background();

    const Foundation::Uri& uri = message.RequestUri();
    const bool secure = uri.SchemeName() == L"https";
    if (!secure && uri.SchemeName() != L"http") {
        throw hresult_error(HRESULT_FROM_WIN32(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
    }
    std::wstring host = uri.Host();
    if (host.size() > 2 && host.front() == L'[' && host.back() == L']') {
        host = host.substr(1, host.size() - 2);
    }
    InternetHandle connection(
        WinHttpConnect(session->Get(), host.c_str(), static_cast<INTERNET_PORT>(uri.Port()), 0));
    if (!connection.get()) ThrowWinHttpError();

    const std::wstring target = Foundation::EscapeForRequest(uri.Path() + uri.Query());
    InternetHandle request(
        WinHttpOpenRequest(connection.get(), message.Method().Method().c_str(), target.c_str(),
                           nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                           WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                               (secure ? WINHTTP_FLAG_SECURE : 0)));
    if (!request.get()) ThrowWinHttpError();

    AddHeaders(request.get(), message.Headers().Pairs());
    const IHttpContent content = message.Content();
    uint64_t length = 0;
    if (content) {
        AddHeaders(request.get(), content.Headers().Pairs());
        length = content.get()->Length().value_or(0);
    }

    DWORD total = static_cast<DWORD>(length);
    if (length > UINT32_MAX) {
        // Past what the total-length argument can say: announce the length ourselves.
        const std::wstring line = L"Content-Length: " + std::to_wstring(length);
        WinHttpAddRequestHeaders(request.get(), line.c_str(), static_cast<DWORD>(line.size()),
                                 WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
        total = WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH;
    }
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, total, 0)) {
        ThrowWinHttpError();
    }
    if (content && length > 0) SendBody(request.get(), *content.get(), length);
    if (!WinHttpReceiveResponse(request.get(), nullptr)) ThrowWinHttpError();

    DWORD status = 0;
    DWORD statusSize = sizeof(status);
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize,
                             WINHTTP_NO_HEADER_INDEX)) {
        ThrowWinHttpError();
    }
    auto received = std::make_shared<impl::received_content>(ReadBody(request.get()));
    ReadContentHeaders(request.get(), received->headers);
    co_return HttpResponseMessage(static_cast<HttpStatusCode>(status), IHttpContent(received));
}

}  // namespace

Foundation::IAsyncOperation<HttpResponseMessage> HttpClient::SendRequestAsync(
    HttpRequestMessage request) const {
    return Send(m_session, std::move(request));
}

}  // namespace winrt::Windows::Web::Http
