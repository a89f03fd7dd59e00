#include <windows.h>

#include <vector>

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
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(m_folder.c_str()));
    const auto r = Download({{"fromUrl", Server().Url("/bytes?n=33")}});
    SetCurrentDirectoryW(previous);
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

// A move that fails must not pass for success: the target keeps its content, the body stays in
// the part file, and the promise rejects.
TEST_F(DownloadTest, TargetThatIsAFolderRejectsAndKeepsThePartFile) {
    std::filesystem::create_directories(Path(L"folder\\inner"));
    const auto r =
        Download({{"fromUrl", Server().Url("/bytes?n=64")}, {"toFile", PathText(L"folder")}});
    ASSERT_TRUE(r.settled);
    EXPECT_FALSE(r.resolved);
    EXPECT_EQ(r.message, "EWRITE");
    EXPECT_TRUE(std::filesystem::is_directory(Path(L"folder\\inner")));
    EXPECT_EQ(ReadAll(Path(L"folder.part")), PatternBytes(64));
}

TEST_F(DownloadTest, LockedTargetRejectsAndKeepsItsContent) {
    WriteAll(Path(L"locked.bin"), "old");
    HANDLE lock = CreateFileW(Path(L"locked.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    const auto r =
        Download({{"fromUrl", Server().Url("/bytes?n=64")}, {"toFile", PathText(L"locked.bin")}});
    CloseHandle(lock);
    ASSERT_TRUE(r.settled);
    EXPECT_EQ(r.message, "EWRITE");
    EXPECT_EQ(ReadAll(Path(L"locked.bin")), "old");
    EXPECT_EQ(ReadAll(Path(L"locked.bin.part")), PatternBytes(64));
}

// Downloads racing to one target each leave either nothing or their whole body: never a mix.
TEST_F(DownloadTest, ConcurrentDownloadsToOneTargetLeaveOneWholeBody) {
    constexpr int kDownloads = 6;
    const std::string target = PathText(L"shared.bin");
    std::vector<std::shared_ptr<Settlement>> states;
    for (int i = 0; i < kDownloads; ++i) {
        auto state = std::make_shared<Settlement>();
        states.push_back(state);
        Microsoft::ReactNative::ReactPromise<Microsoft::ReactNative::JSValueObject> promise(
            [state](auto) {
                state->result.resolved = true;
                ++state->settlements;
            },
            [state](auto error) {
                state->result.message = ToJson(error).value("message", "");
                ++state->settlements;
            });
        const size_t size = (2u << 20) + static_cast<size_t>(i) * 700000;
        StartDownloadFile(FromJson({{"fromUrl", Server().Url("/bytes?n=" + std::to_string(size) +
                                                             "&offset=" + std::to_string(i))},
                                    {"toFile", target}}),
                          promise);
    }
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (const auto& s : states) {
                if (s->settlements.load() == 0) return false;
            }
            return true;
        },
        120s));
    for (const auto& s : states) EXPECT_TRUE(s->result.resolved) << s->result.message;
    const std::string stored = ReadAll(Path(L"shared.bin"));
    bool whole = false;
    for (int i = 0; i < kDownloads && !whole; ++i) {
        const size_t size = (2u << 20) + static_cast<size_t>(i) * 700000;
        whole = stored.size() == size && stored == PatternFrom(size, static_cast<size_t>(i));
    }
    EXPECT_TRUE(whole) << "the target holds a mix of bodies (" << stored.size() << " bytes)";
}

}  // namespace
}  // namespace HalvotraWindows::Testing
