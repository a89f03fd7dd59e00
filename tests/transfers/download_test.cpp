#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/FileSystem.h"
#include "common/Handles.h"
#include "common/Text.h"
#include "platform/winrt/http/Http.h"
#include "tests/support/FolderNames.h"
#include "tests/transfers/TransferTest.h"

namespace HalvotraWindows::Testing {
namespace {

using DownloadTest = TransferTest;

json Result(int64_t status, double bytes) {
    return json{{"statusCode", status}, {"bytesWritten", bytes}, {"jobId", 1}};
}

std::string PatternFrom(size_t n, size_t offset) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = PatternByte(i + offset);
    return bytes;
}

TEST_F(DownloadTest, StoresTheBodyInNestedFoldersThatDoNotExistYet) {
    const auto target = Path(L"a\\b\\c\\file.bin");
    const auto r = Download(
        {{"fromUrl", Server().Url("/bytes?n=300000")}, {"toFile", WideToUtf8(target.wstring())}});
    ASSERT_TRUE(r.resolved) << r.message;
    EXPECT_EQ(r.value, Result(200, 300000));
    EXPECT_EQ(ReadAll(target), PatternBytes(300000));
    EXPECT_FALSE(std::filesystem::exists(target.wstring() + L".part"));
}

TEST_F(DownloadTest, ResolvesWithTheStatusWhateverItIs) {
    struct Case {
        std::string path;
        int status;
        size_t bytes;
    };
    const Case cases[] = {
        {"/status/404?len=512", 404, 512},
        {"/status/204", 204, 0},
        {"/status/500?len=3", 500, 3},
        {"/redirect?to=/bytes%3Fn%3D1000", 200, 1000},
        {"/redirect?to=/status/404%3Flen%3D7&code=307", 404, 7},
        {"/redirect?to=/bytes%3Fn%3D21&code=301", 200, 21},
        {"/redirect?to=/bytes%3Fn%3D22&code=303", 200, 22},
        {"/redirect?to=bytes%3Fn%3D23&code=308", 200, 23},
        // Ten redirects are followed, as WinHTTP follows them.
        {"/redirect?to=/bytes%3Fn%3D24&code=308&hops=9", 200, 24},
        {"/chunked?n=150001", 200, 150001},
        {"/slow?n=200000&pieces=5&ms=150", 200, 200000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto target = Path(L"status.bin");
        const auto r =
            Download({{"fromUrl", Server().Url(c.path)}, {"toFile", PathText(L"status.bin")}});
        ASSERT_TRUE(r.resolved) << r.message;
        EXPECT_EQ(r.value, Result(c.status, static_cast<double>(c.bytes)));
        EXPECT_EQ(ReadAll(target), PatternBytes(c.bytes));
    }
}

// Restores the receive time limit of clients made from now on when the test ends.
struct ReceiveTimeout {
    explicit ReceiveTimeout(uint32_t milliseconds) {
        winrt::Windows::Web::Http::SetReceiveTimeoutForTesting(milliseconds);
    }
    ~ReceiveTimeout() { winrt::Windows::Web::Http::SetReceiveTimeoutForTesting(0); }
};

// A body that does not arrive whole, or one that endless redirects never reach, is never stored:
// the target keeps its content and no part file is left. Each failure carries WinHTTP's text as
// Windows reports it.
TEST_F(DownloadTest, BodyThatDoesNotArriveWholeRejectsAndLeavesTheTarget) {
    const ReceiveTimeout timeout(1500);
    const std::pair<std::string, DWORD> cases[] = {
        {"/cut?n=100000&sent=3000", ERROR_WINHTTP_CONNECTION_ERROR},
        {"/cut?n=3000000&sent=1500000", ERROR_WINHTTP_CONNECTION_ERROR},
        {"/cut?n=100000&sent=3000&then=reset", ERROR_WINHTTP_CONNECTION_ERROR},
        {"/cut?n=100000&sent=3000&then=stall", ERROR_WINHTTP_TIMEOUT},
        {"/cut?n=x12&sent=12", ERROR_WINHTTP_INVALID_SERVER_RESPONSE},
        {"/redirect?to=/bytes%3Fn%3D5&code=302&hops=10", ERROR_WINHTTP_REDIRECT_FAILED},
    };
    for (const auto& [path, code] : cases) {
        SCOPED_TRACE(path);
        WriteAll(Path(L"kept.bin"), "old");
        const auto r =
            Download({{"fromUrl", Server().Url(path)}, {"toFile", PathText(L"kept.bin")}});
        ASSERT_TRUE(r.settled);
        EXPECT_FALSE(r.resolved);
        EXPECT_EQ(r.message, MessageOf(HRESULT_FROM_WIN32(code)));
        EXPECT_FALSE(r.message.empty());
        EXPECT_TRUE(ReadAll(Path(L"kept.bin")) == "old");
        EXPECT_FALSE(std::filesystem::exists(Path(L"kept.bin.part")));
    }
}

// Past what a 32-bit count holds, the body is refused as soon as its length is known.
TEST_F(DownloadTest, BodyLongerThanFourGibibytesRejectsBeforeItIsRead) {
    WriteAll(Path(L"kept.bin"), "old");
    const auto r = Download({{"fromUrl", Server().Url("/cut?n=4294967296&sent=65536")},
                             {"toFile", PathText(L"kept.bin")}});
    ASSERT_TRUE(r.settled);
    EXPECT_FALSE(r.resolved);
    EXPECT_EQ(r.message, MessageOf(E_OUTOFMEMORY));
    EXPECT_TRUE(ReadAll(Path(L"kept.bin")) == "old");
    EXPECT_FALSE(std::filesystem::exists(Path(L"kept.bin.part")));
}

// Private memory committed in this process.
size_t CommittedBytes() {
    size_t total = 0;
    MEMORY_BASIC_INFORMATION info{};
    for (auto* address = static_cast<const char*>(nullptr);
         VirtualQuery(address, &info, sizeof(info)) == sizeof(info);
         address = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
    }
    return total;
}

// A server that announces nearly 4 GB and sends 64 KB: what the download holds while it waits
// for the rest follows what arrived, not what was announced.
TEST_F(DownloadTest, AnnouncedLengthCostsNoMemoryBeforeTheBytesArrive) {
    const ReceiveTimeout timeout(2000);
    const size_t before = CommittedBytes();
    size_t most = before;
    auto state = std::make_shared<Settlement>();
    Microsoft::ReactNative::ReactPromise<Microsoft::ReactNative::JSValueObject> promise(
        [state](auto) { ++state->settlements; },
        [state](auto error) {
            state->result.message = ToJson(error).value("message", "");
            ++state->settlements;
        });
    StartDownloadFile(
        FromJson({{"fromUrl", Server().Url("/cut?n=4000000000&sent=65536&then=stall")},
                  {"toFile", PathText(L"big.bin")}}),
        promise);
    ASSERT_TRUE(PumpUntil(
        [&] {
            most = std::max(most, CommittedBytes());
            return state->settlements.load() > 0;
        },
        60s));
    EXPECT_EQ(state->result.message, MessageOf(HRESULT_FROM_WIN32(ERROR_WINHTTP_TIMEOUT)));
    EXPECT_LT(most - before, size_t{64} << 20);
    EXPECT_FALSE(std::filesystem::exists(Path(L"big.bin")));
}

TEST_F(DownloadTest, LargeBodyArrivesWhole) {
    constexpr size_t kSize = 48u << 20;
    const auto r = Download({{"fromUrl", Server().Url("/bytes?n=" + std::to_string(kSize))},
                             {"toFile", PathText(L"large.bin")}});
    ASSERT_TRUE(r.resolved) << r.message;
    EXPECT_EQ(r.value, Result(200, kSize));
    EXPECT_TRUE(ReadAll(Path(L"large.bin")) == PatternBytes(kSize));
}

TEST_F(DownloadTest, RefusedConnectionRejectsWithWinHttpsMessage) {
    const auto r =
        Download({{"fromUrl", Server().ClosedUrl("/bytes?n=10")}, {"toFile", PathText(L"x.bin")}});
    ASSERT_TRUE(r.settled);
    EXPECT_FALSE(r.resolved);
    EXPECT_EQ(r.code, "EUNSPECIFIED");
    EXPECT_EQ(r.message, MessageOf(HRESULT_FROM_WIN32(12029)));
    EXPECT_EQ(r.message, "A connection with the server could not be established");
    EXPECT_FALSE(std::filesystem::exists(Path(L"x.bin")));
}

TEST_F(DownloadTest, TextThatIsNoAbsoluteUriRejectsBeforeTheTargetIsLookedAt) {
    const std::string invalid = MessageOf(E_INVALIDARG);
    ASSERT_FALSE(invalid.empty());
    const json cases[] = {
        json::object(),
        nullptr,
        "http://127.0.0.1/",
        json::array({1, 2}),
        {{"fromUrl", nullptr}},
        {{"fromUrl", ""}, {"toFile", PathText(L"x.bin")}},
        {{"fromUrl", "relative/path"}, {"toFile", PathText(L"x.bin")}},
        {{"fromUrl", 12}, {"toFile", "Q:\\no\\such\\drive.bin"}},
    };
    for (const auto& options : cases) {
        SCOPED_TRACE(options.dump());
        const auto r = Download(options);
        ASSERT_TRUE(r.settled);
        EXPECT_FALSE(r.resolved);
        EXPECT_EQ(r.message, invalid);
    }
    EXPECT_TRUE(std::filesystem::is_empty(m_folder));
}

TEST_F(DownloadTest, HeadersTravelAsTextInKeyOrder) {
    const auto r = Download({{"fromUrl", Server().Url("/echo")},
                             {"toFile", PathText(L"echo.json")},
                             {"headers",
                              {{"X-Nothing", nullptr},
                               {"X-Flag", true},
                               {"accept", "text/plain"},
                               {"Authorization", "Bearer t"},
                               {"X-Count", 5},
                               {"X-Ratio", 1500000.0},
                               {"X-Utf8", "h\xC3\xA9llo"},
                               {"X-Broken", "a\r\nInjected: yes"},
                               {"content-type", "text/x-request"}}}});
    ASSERT_TRUE(r.resolved) << r.message;
    const json echo = json::parse(ReadAll(Path(L"echo.json")));
    EXPECT_EQ(echo["method"], "GET");
    EXPECT_EQ(echo["requestLine"], "GET /echo HTTP/1.1");
    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& header : echo["headers"]) {
        const std::string name = header[0];
        if (name != "Host" && name != "Connection" && name != "User-Agent") {
            sent.emplace_back(name, header[1]);
        }
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Authorization", "Bearer t"},
        {"X-Count", "5"},
        {"X-Flag", "true"},
        {"X-Nothing", "null"},
        {"X-Ratio", "1.5e+06"},
        {"X-Utf8", "h\xC3\xA9llo"},
        {"accept", "text/plain"},
        {"content-type", "text/x-request"},
    };
    EXPECT_EQ(sent, expected);
}

// The caller's credentials stay with the origin they were given for: a redirect to another host
// (the same server under another name) leaves Authorization, Proxy-Authorization and Cookie
// behind, for the rest of the request, and keeps every other header; a redirect within the origin
// keeps them all.
TEST_F(DownloadTest, CredentialsStayBehindWhenARedirectLeavesTheirHost) {
    const json headers = {{"Authorization", "Bearer secret"},
                          {"Cookie", "session=s1"},
                          {"Proxy-Authorization", "Basic cHJveHk="},
                          {"X-Keep", "kept"},
                          {"accept", "text/plain"}};
    const std::vector<std::pair<std::string, std::string>> all = {
        {"Authorization", "Bearer secret"},
        {"Cookie", "session=s1"},
        {"Proxy-Authorization", "Basic cHJveHk="},
        {"X-Keep", "kept"},
        {"accept", "text/plain"},
    };
    const std::vector<std::pair<std::string, std::string>> withoutCredentials = {
        {"X-Keep", "kept"},
        {"accept", "text/plain"},
    };
    const std::string here = "127.0.0.1:" + std::to_string(Server().port);
    const std::string there = "localhost:" + std::to_string(Server().port);
    const struct {
        std::string url;
        std::string host;  // where the request ended
        const std::vector<std::pair<std::string, std::string>>& sent;
    } cases[] = {
        {Server().Url("/redirect?to=/echo"), here, all},
        {Server().Url("/redirect?code=307&to=" + QueryEscaped(Server().Url("/echo"))), here, all},
        {Server().Url("/redirect?to=" + QueryEscaped(Server().UrlOnLocalhost("/echo"))), there,
         withoutCredentials},
        {Server().Url("/redirect?code=308&to=" + QueryEscaped(Server().UrlOnLocalhost("/echo"))),
         there, withoutCredentials},
        // Once away, they stay behind: on the other host, and back again.
        {Server().Url("/redirect?to=" +
                      QueryEscaped(Server().UrlOnLocalhost("/redirect?to=/echo"))),
         there, withoutCredentials},
        {Server().Url("/redirect?to=" +
                      QueryEscaped(Server().UrlOnLocalhost("/redirect?to=" +
                                                           QueryEscaped(Server().Url("/echo"))))),
         here, withoutCredentials},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto r = Download(
            {{"fromUrl", c.url}, {"toFile", PathText(L"echo.json")}, {"headers", headers}});
        ASSERT_TRUE(r.resolved) << r.message;
        EXPECT_EQ(r.value["statusCode"], 200);
        const json echo = json::parse(ReadAll(Path(L"echo.json")));
        std::vector<std::pair<std::string, std::string>> sent;
        std::string host;
        for (const auto& header : echo["headers"]) {
            const std::string name = header[0];
            if (name == "Host") host = header[1];
            if (name != "Host" && name != "Connection" && name != "User-Agent") {
                sent.emplace_back(name, header[1]);
            }
        }
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(sent, c.sent);
    }
}

TEST_F(DownloadTest, HeadersOfAnotherTypeSendNothing) {
    for (const json& headers : {json::array({"a", "b"}), json("Accept: x"), json(nullptr)}) {
        SCOPED_TRACE(headers.dump());
        const auto r = Download({{"fromUrl", Server().Url("/echo")},
                                 {"toFile", PathText(L"echo.json")},
                                 {"headers", headers}});
        ASSERT_TRUE(r.resolved) << r.message;
        const json echo = json::parse(ReadAll(Path(L"echo.json")));
        for (const auto& header : echo["headers"]) {
            const std::string name = header[0];
            EXPECT_TRUE(name == "Host" || name == "Connection" || name == "User-Agent") << name;
        }
    }
}

TEST_F(DownloadTest, FileUrlTargetLandsAtItsPath) {
    std::string url = "file:///" + WideToUtf8(Path(L"My File.bin").wstring());
    for (auto& c : url) {
        if (c == '\\') c = '/';
    }
    url.replace(url.find("My File"), 7, "My%20File");
    const auto r = Download({{"fromUrl", Server().Url("/bytes?n=10")}, {"toFile", url}});
    ASSERT_TRUE(r.resolved) << r.message;
    EXPECT_EQ(ReadAll(Path(L"My File.bin")), PatternBytes(10));
}

TEST_F(DownloadTest, LeftoverPartFileIsTruncatedAndTargetReplaced) {
    WriteAll(Path(L"t.bin.part"), std::string(5000, 'p'));
    WriteAll(Path(L"t.bin"), std::string(9000, 'o'));
    const auto r =
        Download({{"fromUrl", Server().Url("/bytes?n=100")}, {"toFile", PathText(L"t.bin")}});
    ASSERT_TRUE(r.resolved) << r.message;
    EXPECT_EQ(ReadAll(Path(L"t.bin")), PatternBytes(100));
    EXPECT_FALSE(std::filesystem::exists(Path(L"t.bin.part")));
}

TEST_F(DownloadTest, MissingTargetIsNamedNullInTheCurrentFolder) {
    PromiseResult r;
    {
        CurrentFolder here(m_temp.Path());
        ASSERT_TRUE(here.Entered());
        r = Download({{"fromUrl", Server().Url("/bytes?n=33")}});
    }
    ASSERT_TRUE(r.resolved) << r.message;
    EXPECT_EQ(r.value, Result(200, 33));
    EXPECT_EQ(ReadAll(Path(L"null")), PatternBytes(33));
    EXPECT_FALSE(std::filesystem::exists(Path(L"null.part")));
}

TEST_F(DownloadTest, UnopenablePartFileRejectsWithEwrite) {
    const auto r =
        Download({{"fromUrl", Server().Url("/bytes?n=10")}, {"toFile", "Q:\\no\\such\\drive.bin"}});
    ASSERT_TRUE(r.settled);
    EXPECT_FALSE(r.resolved);
    EXPECT_EQ(r.message, "EWRITE");
}

// A device name takes any body and a NUL cuts the path short: neither may pass for a stored file.
TEST_F(DownloadTest, TargetsThatNameNoFileRejectWithEwrite) {
    for (const std::string& target : {PathText(L"nul.txt"), PathText(L"COM1"),
                                      PathText(L"a.txt") + std::string(1, '\0') + ".png"}) {
        const auto r = Download({{"fromUrl", Server().Url("/bytes?n=10")}, {"toFile", target}});
        ASSERT_TRUE(r.settled);
        EXPECT_FALSE(r.resolved) << target;
        EXPECT_EQ(r.message, "EWRITE");
    }
    EXPECT_FALSE(std::filesystem::exists(Path(L"a.txt")));
    EXPECT_FALSE(std::filesystem::exists(Path(L"a.txt.part")));
}

// A move that fails must not pass for success: the promise rejects, the target keeps its content
// and the body is not left beside it in the part file.
TEST_F(DownloadTest, FailedMoveRejectsKeepsTheTargetAndRemovesThePartFile) {
    ASSERT_EQ(CreateFolderChain(Path(L"folder\\inner")), DWORD(ERROR_SUCCESS));
    WriteAll(Path(L"locked.bin"), "old");
    UniqueFileHandle lock(CreateFileW(Path(L"locked.bin").c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(lock);
    for (const wchar_t* target : {L"folder", L"locked.bin"}) {
        SCOPED_TRACE(WideToUtf8(target));
        const auto r =
            Download({{"fromUrl", Server().Url("/bytes?n=64")}, {"toFile", PathText(target)}});
        ASSERT_TRUE(r.settled);
        EXPECT_FALSE(r.resolved);
        EXPECT_EQ(r.message, "EWRITE");
        EXPECT_FALSE(std::filesystem::exists(Path(std::wstring(target) + L".part")));
    }
    lock.Reset();
    EXPECT_TRUE(std::filesystem::is_directory(Path(L"folder\\inner")));
    EXPECT_EQ(ReadAll(Path(L"locked.bin")), "old");
    EXPECT_EQ(EntryNames(m_folder.wstring()), (std::set<std::wstring>{L"folder", L"locked.bin"}));
}

// Downloads racing to one target each leave either nothing or their whole body: never a mix. A
// file spelled in other letter cases is the same file. They start on a thread of the
// multithreaded apartment, as the runtime's JavaScript thread is, so that each goes on on the
// thread that completes its wait and the bodies are stored at the same time.
TEST_F(DownloadTest, ConcurrentDownloadsToOneTargetLeaveOneWholeBody) {
    constexpr int kDownloads = 6;
    constexpr size_t kSize = 6u << 20;
    const std::vector<std::vector<std::wstring>> spellings = {
        std::vector<std::wstring>(kDownloads, L"shared.bin"),
        {L"cased.bin", L"CASED.BIN", L"Cased.Bin", L"cASED.bIN", L"cased.BIN", L"CASED.bin"},
    };
    for (const auto& names : spellings) {
        SCOPED_TRACE(WideToUtf8(names[1]));
        std::vector<std::shared_ptr<Settlement>> states;
        for (int i = 0; i < kDownloads; ++i) states.push_back(std::make_shared<Settlement>());
        std::thread javaScript([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (int i = 0; i < kDownloads; ++i) {
                const std::shared_ptr<Settlement> state = states[static_cast<size_t>(i)];
                Microsoft::ReactNative::ReactPromise<Microsoft::ReactNative::JSValueObject> promise(
                    [state](auto) {
                        state->result.resolved = true;
                        ++state->settlements;
                    },
                    [state](auto error) {
                        state->result.message = ToJson(error).value("message", "");
                        ++state->settlements;
                    });
                // Bodies of one size, told apart by where in the pattern they start.
                StartDownloadFile(
                    FromJson({{"fromUrl", Server().Url("/bytes?n=" + std::to_string(kSize) +
                                                       "&offset=" + std::to_string(i))},
                              {"toFile", PathText(names[static_cast<size_t>(i)])}}),
                    promise);
            }
            CoUninitialize();
        });
        javaScript.join();
        ASSERT_TRUE(PumpUntil(
            [&] {
                for (const auto& s : states) {
                    if (s->settlements.load() == 0) return false;
                }
                return true;
            },
            120s));
        for (const auto& s : states) EXPECT_TRUE(s->result.resolved) << s->result.message;
        const std::string stored = ReadAll(Path(names[0]));
        bool whole = false;
        for (int i = 0; i < kDownloads && !whole; ++i) {
            whole = stored.size() == kSize && stored == PatternFrom(kSize, static_cast<size_t>(i));
        }
        EXPECT_TRUE(whole) << "the target holds a mix of bodies (" << stored.size() << " bytes)";
    }
}

}  // namespace
}  // namespace HalvotraWindows::Testing
