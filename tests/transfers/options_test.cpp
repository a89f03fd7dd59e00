#include "modules/storage/transfers/HttpTransferOptions.h"

#include <gtest/gtest.h>

#include "testkit/TestRuntime.h"

namespace HalvotraWindows::Testing {
namespace {

TEST(TransferOptions, TextKeysReadAsTextOfAnyType) {
    const std::pair<json, std::string> cases[] = {
        {"http://x/", "http://x/"}, {nullptr, "null"},    {true, "true"},
        {false, "false"},           {-42, "-42"},         {2.5, "2.5"},
        {1500000.0, "1.5e+06"},     {json::object(), ""}, {json::array(), ""},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(value.dump());
        const auto download =
            ReadDownloadOptions(FromJson({{"fromUrl", value}, {"toFile", value}}));
        EXPECT_EQ(download.fromUrl, text);
        EXPECT_EQ(download.toFile, text);
        const auto upload = ReadUploadOptions(FromJson({{"toUrl", value}, {"filePath", value}}));
        EXPECT_EQ(upload.toUrl, text);
        EXPECT_EQ(upload.filePath, text);
    }
}

TEST(TransferOptions, AnythingButAnObjectReadsAsNoKeys) {
    for (const json& options : {json(nullptr), json("text"), json(3), json::array({1})}) {
        SCOPED_TRACE(options.dump());
        const auto download = ReadDownloadOptions(FromJson(options));
        EXPECT_EQ(download.fromUrl, "null");
        EXPECT_EQ(download.toFile, "null");
        EXPECT_TRUE(download.headers.empty());
        const auto upload = ReadUploadOptions(FromJson(options));
        EXPECT_EQ(upload.toUrl, "null");
        EXPECT_EQ(upload.filePath, "null");
        EXPECT_EQ(upload.method, "PUT");
        EXPECT_TRUE(upload.headers.empty());
    }
}

TEST(TransferOptions, MethodCountsOnlyAsAString) {
    EXPECT_EQ(ReadUploadOptions(FromJson({{"method", "post"}})).method, "post");
    EXPECT_EQ(ReadUploadOptions(FromJson({{"method", ""}})).method, "");
    EXPECT_EQ(ReadUploadOptions(FromJson({{"method", 1}})).method, "PUT");
    EXPECT_EQ(ReadUploadOptions(FromJson({{"method", nullptr}})).method, "PUT");
    EXPECT_TRUE(IsPostMethod("POST"));
    for (const char* other : {"post", "Post", "POST ", "PUT", ""})
        EXPECT_FALSE(IsPostMethod(other));
}

TEST(TransferOptions, HeadersInByteOrderOfTheirNames) {
    const auto read = ReadDownloadOptions(FromJson(
        {{"headers", {{"accept", "a"}, {"Authorization", "b"}, {"X-N", nullptr}, {"x-n", {1}}}}}));
    const HeaderList expected = {
        {"Authorization", "b"}, {"X-N", "null"}, {"accept", "a"}, {"x-n", ""}};
    EXPECT_EQ(read.headers, expected);
}

TEST(TransferOptions, ContentTypeNameIgnoresAsciiCase) {
    for (const char* name : {"content-type", "Content-Type", "CONTENT-TYPE", "cOnTeNt-TyPe"}) {
        EXPECT_TRUE(IsContentTypeName(name)) << name;
    }
    for (const char* name : {"content-type ", "contenttype", "Content-Typ", "content_type", ""}) {
        EXPECT_FALSE(IsContentTypeName(name)) << name;
    }
}

}  // namespace
}  // namespace HalvotraWindows::Testing
