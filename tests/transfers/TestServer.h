#pragma once
// The loopback HTTP server that tests/transfers/server.py runs for these tests (a CTest fixture
// starts it; by hand: python3 tests/transfers/server.py start --port-file FILE, then set
// HALVOTRA_TEST_SERVER_PORT_FILE to FILE's Windows path, e.g. Z:\tmp\server.port).
#include <windows.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace HalvotraWindows::Testing {

struct TestServer {
    int port = 0;
    int closedPort = 0;  // bound on 127.0.0.1 but never listening: connections are refused

    static const TestServer& Get() {
        static const TestServer server = [] {
            TestServer s;
            wchar_t file[1024] = {};
            if (GetEnvironmentVariableW(L"HALVOTRA_TEST_SERVER_PORT_FILE", file, 1024)) {
                std::ifstream in(file);
                in >> s.port >> s.closedPort;
            }
            return s;
        }();
        return server;
    }

    // "http://127.0.0.1:PORT" followed by path.
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    // The same server under another host name: another origin for the client.
    std::string UrlOnLocalhost(const std::string& path) const {
        return "http://localhost:" + std::to_string(port) + path;
    }
    std::string ClosedUrl(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(closedPort) + path;
    }
};

// Text as one value of a URL's query: every byte but letters and digits escaped.
inline std::string QueryEscaped(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Byte i of the server's pattern bodies.
inline char PatternByte(size_t i) {
    return static_cast<char>(i % 251);
}

inline std::string PatternBytes(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = PatternByte(i);
    return bytes;
}

}  // namespace HalvotraWindows::Testing

#define HALVOTRA_REQUIRE_TEST_SERVER()                               \
    ASSERT_NE(::HalvotraWindows::Testing::TestServer::Get().port, 0) \
        << "the loopback server is not running (see tests/transfers/TestServer.h)"
