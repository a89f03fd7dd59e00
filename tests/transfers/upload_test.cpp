#include <windows.h>

#include <vector>

#include "tests/transfers/TransferTest.h"

namespace HalvotraWindows::Testing {
namespace {

class UploadTest : public TransferTest {
protected:
    // Uploads to /echo and returns what the server saw.
    json Echo(json options) {
        options["toUrl"] = Server().Url("/echo");
        const auto r = Upload(options);
        EXPECT_TRUE(r.resolved) << r.message;
        if (!r.resolved) return json::object();
        EXPECT_EQ(r.value["statusCode"], 200);
        EXPECT_EQ(r.value["jobId"], 1);
        return json::parse(r.value["body"].get<std::string>());
    }

    static std::vector<std::pair<std::string, std::string>> CustomHeaders(const json& echo) {
        std::vector<std::pair<std::string, std::string>> sent;
        for (const auto& header : echo["headers"]) {
            const std::string name = header[0];
            if (name != "Host" && name != "Connection" && name != "User-Agent" &&
                name != "Content-Length") {
                sent.emplace_back(name, header[1]);
            }
        }
        return sent;
    }
};

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

TEST_F(UploadTest, PutsTheFileUnderAContentLength) {
    const std::string bytes = PatternBytes(60000);
    WriteAll(Path(L"up.bin"), bytes);
    const json echo = Echo({{"filePath", PathText(L"up.bin")}});
    EXPECT_EQ(echo["requestLine"], "PUT /echo HTTP/1.1");
    EXPECT_EQ(echo["bodyLength"], bytes.size());
    EXPECT_EQ(echo["bodyHex"], Hex(bytes));
    bool hasLength = false;
    for (const auto& header : echo["headers"]) {
        EXPECT_NE(header[0], "Transfer-Encoding");
        if (header[0] == "Content-Length") hasLength = header[1] == std::to_string(bytes.size());
    }
    EXPECT_TRUE(hasLength);
}

TEST_F(UploadTest, OnlyExactlyPostMeansPost) {
    WriteAll(Path(L"m.txt"), "m");
    const std::pair<json, std::string> cases[] = {
        {"POST", "POST"}, {"post", "PUT"}, {"Post", "PUT"}, {"PATCH", "PUT"},
        {"GET", "PUT"},   {"", "PUT"},     {5, "PUT"},      {nullptr, "PUT"},
    };
    for (const auto& [method, sent] : cases) {
        SCOPED_TRACE(method.dump());
        json options = {{"filePath", PathText(L"m.txt")}};
        if (!method.is_null()) options["method"] = method;
        EXPECT_EQ(Echo(options)["method"], sent);
    }
}

// Content-Type pairs, in any letter case, travel with the body's own headers (sent after the
// request's); every other pair with the request's.
TEST_F(UploadTest, ContentTypeGoesWithTheBody) {
    WriteAll(Path(L"c.txt"), "c");
    const json echo = Echo({{"filePath", PathText(L"c.txt")},
                            {"method", "POST"},
                            {"headers",
                             {{"CONTENT-TYPE", "text/a"},
                              {"Content-Type", "text/b"},
                              {"X-Late", "z"},
                              {"Accept", 1.5},
                              {"X-Utf8", "w\xC3\xB6rld"}}}});
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Accept", "1.5"},          {"X-Late", "z"},
        {"X-Utf8", "w\xC3\xB6rld"}, {"CONTENT-TYPE", "text/a"},
        {"Content-Type", "text/b"},
    };
    EXPECT_EQ(CustomHeaders(echo), expected);
}

TEST_F(UploadTest, FilePathAsFileUrl) {
    WriteAll(Path(L"a b.txt"), "spaced");
    std::string url = "file:///" + PathText(L"a b.txt");
    for (auto& c : url) {
        if (c == '\\') c = '/';
    }
    url.replace(url.find("a b.txt"), 7, "a%20b.txt");
    EXPECT_EQ(Echo({{"filePath", url}})["bodyHex"], Hex("spaced"));
}

TEST_F(UploadTest, LargeFileIsStreamed) {
    constexpr size_t kSize = 40u << 20;
    WriteAll(Path(L"large.bin"), PatternBytes(kSize));
    const auto r = Upload({{"toUrl", Server().Url("/sink")}, {"filePath", PathText(L"large.bin")}});
    ASSERT_TRUE(r.resolved) << r.message;
    EXPECT_EQ(json::parse(r.value["body"].get<std::string>())["received"], kSize);
}

TEST_F(UploadTest, ResolvesWithTheStatusAndTheAnswerText) {
    WriteAll(Path(L"s.txt"), "s");
    struct Case {
        std::string path;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"/status/404?len=20", 404, PatternBytes(20)},
        {"/status/204", 204, ""},
        {"/text?charset=utf-8", 200, "h\xC3\xA9llo \xE2\x9C\x93 w\xC3\xB6rld"},
        {"/text?charset=utf-16", 200, "h\xC3\xA9llo \xE2\x9C\x93 w\xC3\xB6rld"},
        {"/text?charset=x-unicode-2-0-utf-8", 200, "h\xC3\xA9llo \xE2\x9C\x93 w\xC3\xB6rld"},
        // An answer that names no charset, or an empty one, is UTF-8.
        {"/text?type=application/json&say=%C3%A9t%C3%A9", 200, "\xC3\xA9t\xC3\xA9"},
        {"/text?type=text/plain&say=%C3%A9t%C3%A9", 200, "\xC3\xA9t\xC3\xA9"},
        {"/text?charset=&say=%C3%A9t%C3%A9", 200, "\xC3\xA9t\xC3\xA9"},
        // A byte-order mark tells the encoding and is no part of the text.
        {"/text?charset=utf-8&bom=1&say=%7B%7D", 200, "{}"},
        {"/text?type=application/json&bom=1&say=%7B%C3%A9%7D", 200, "{\xC3\xA9}"},
        {"/text?charset=utf-16be&bom=1&say=%7B%7D", 200, "{}"},
        // An answer that cannot be decoded leaves the text empty; the upload still resolves.
        {"/text?charset=x-unknown", 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = Upload({{"toUrl", Server().Url(c.path)}, {"filePath", PathText(L"s.txt")}});
        ASSERT_TRUE(r.resolved) << r.message;
        EXPECT_EQ(r.value, (json{{"statusCode", c.status}, {"jobId", 1}, {"body", c.body}}));
    }
}

std::string PercentEncoded(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Answers in legacy charsets come back as the text they encode.
TEST_F(UploadTest, AnswerTextIsDecodedFromItsCharset) {
    WriteAll(Path(L"s.txt"), "s");
    const std::string russian = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
    const std::pair<std::string, std::string> cases[] = {
        {"koi8-r", russian},
        {"windows-1251", russian},
        {"IBM866", russian},
        {"iso-8859-2", "\xC5\xBC\xC3\xB3\xC5\x82w"},
        {"ISO-8859-7", "\xCE\xB1\xCE\xB2\xCE\xB3"},
        {"windows-1252", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"latin1", "caf\xC3\xA9"},
        {"Shift_JIS", japanese},
        {"euc-jp", japanese},
        {"gb2312", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"big5", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"euc-kr", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"},
    };
    for (const auto& [charset, text] : cases) {
        SCOPED_TRACE(charset);
        const auto r = Upload(
            {{"toUrl", Server().Url("/text?charset=" + charset + "&say=" + PercentEncoded(text))},
             {"filePath", PathText(L"s.txt")}});
        ASSERT_TRUE(r.resolved) << r.message;
        EXPECT_EQ(r.value["body"], text);
    }
}

// A redirect that keeps the method (307, 308) gets the file again; any other is the answer: the
// upload never turns into a request without its file.
TEST_F(UploadTest, RedirectsThatKeepTheMethodGetTheFileAgain) {
    const std::string bytes = PatternBytes(60000);
    WriteAll(Path(L"r.bin"), bytes);
    for (const std::string method : {"PUT", "POST"}) {
        for (const int code : {307, 308}) {
            SCOPED_TRACE(method + " " + std::to_string(code));
            const auto r = Upload(
                {{"toUrl", Server().Url("/redirect?to=/echo&hops=1&code=" + std::to_string(code))},
                 {"filePath", PathText(L"r.bin")},
                 {"method", method}});
            ASSERT_TRUE(r.resolved) << r.message;
            EXPECT_EQ(r.value["statusCode"], 200);
            const json echo = json::parse(r.value["body"].get<std::string>());
            EXPECT_EQ(echo["method"], method);
            EXPECT_EQ(echo["bodyHex"], Hex(bytes));
        }
        for (const int code : {301, 302, 303}) {
            SCOPED_TRACE(method + " " + std::to_string(code));
            const auto r =
                Upload({{"toUrl", Server().Url("/redirect?to=/echo&code=" + std::to_string(code))},
                        {"filePath", PathText(L"r.bin")},
                        {"method", method}});
            ASSERT_TRUE(r.resolved) << r.message;
            EXPECT_EQ(r.value, (json{{"statusCode", code}, {"jobId", 1}, {"body", "moved"}}));
        }
    }
}

// An upload redirected to another host sends its file there without the caller's credentials.
TEST_F(UploadTest, CredentialsStayBehindWhenARedirectLeavesTheirHost) {
    const std::string bytes = PatternBytes(3000);
    WriteAll(Path(L"c.bin"), bytes);
    const json headers = {{"Authorization", "Bearer secret"},
                          {"Content-Type", "application/x-test"},
                          {"Cookie", "session=s1"},
                          {"X-Keep", "kept"}};
    const std::pair<std::string, std::vector<std::pair<std::string, std::string>>> cases[] = {
        {Server().Url("/echo"),
         {{"Authorization", "Bearer secret"},
          {"Cookie", "session=s1"},
          {"X-Keep", "kept"},
          {"Content-Type", "application/x-test"}}},
        {Server().UrlOnLocalhost("/echo"),
         {{"X-Keep", "kept"}, {"Content-Type", "application/x-test"}}},
    };
    for (const auto& [to, sent] : cases) {
        SCOPED_TRACE(to);
        const auto r = Upload({{"toUrl", Server().Url("/redirect?code=307&to=" + QueryEscaped(to))},
                               {"filePath", PathText(L"c.bin")},
                               {"method", "POST"},
                               {"headers", headers}});
        ASSERT_TRUE(r.resolved) << r.message;
        EXPECT_EQ(r.value["statusCode"], 200);
        const json echo = json::parse(r.value["body"].get<std::string>());
        EXPECT_EQ(echo["method"], "POST");
        EXPECT_EQ(echo["bodyHex"], Hex(bytes));
        EXPECT_EQ(CustomHeaders(echo), sent);
    }
}

TEST_F(UploadTest, FileIsLookedUpBeforeAnyTraffic) {
    WriteAll(Path(L"ok.txt"), "ok");
    const std::string invalidArgument = MessageOf(E_INVALIDARG);
    const std::string fileNotFound = MessageOf(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    const std::pair<json, std::string> cases[] = {
        {{{"toUrl", Server().Url("/echo")}, {"filePath", "ok.txt"}}, invalidArgument},
        {{{"toUrl", Server().Url("/echo")}}, invalidArgument},
        {json::object(), invalidArgument},
        {"just text", invalidArgument},
        {{{"toUrl", "null"}, {"filePath", PathText(L"missing.txt")}}, fileNotFound},
        {{{"toUrl", "null"}, {"filePath", PathText(L"ok.txt")}}, invalidArgument},
        {{{"toUrl", Server().ClosedUrl("/echo")}, {"filePath", PathText(L"ok.txt")}},
         MessageOf(HRESULT_FROM_WIN32(12029))},
    };
    for (const auto& [options, message] : cases) {
        SCOPED_TRACE(options.dump());
        const auto r = Upload(options);
        ASSERT_TRUE(r.settled);
        EXPECT_FALSE(r.resolved);
        EXPECT_EQ(r.code, "EUNSPECIFIED");
        EXPECT_EQ(r.message, message);
    }
}

}  // namespace
}  // namespace HalvotraWindows::Testing
