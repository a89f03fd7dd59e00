#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/Base64.h"
#include "modules/device/RandomValuesModule.h"
#include "testkit/TestRuntime.h"

using namespace HalvotraWindows;
using namespace HalvotraWindows::Testing;

namespace {

NTSTATUS WINAPI FailingGenerator(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG) {
    return static_cast<NTSTATUS>(0xC0000001L);  // STATUS_UNSUCCESSFUL
}

struct GeneratorCall {
    BCRYPT_ALG_HANDLE algorithm = reinterpret_cast<BCRYPT_ALG_HANDLE>(1);
    ULONG size = 0;
    ULONG flags = 0;
    bool zeroed = false;
};
GeneratorCall g_lastCall;

NTSTATUS WINAPI RecordingGenerator(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG size,
                                   ULONG flags) {
    g_lastCall = {algorithm, size, flags, true};
    for (ULONG i = 0; i < size; ++i) g_lastCall.zeroed = g_lastCall.zeroed && buffer[i] == 0;
    for (ULONG i = 0; i < size; ++i) buffer[i] = static_cast<UCHAR>(i * 7 + 1);
    return 0;
}

// Fills with a running byte counter across calls, and fails the call numbered g_failAt.
uint8_t g_counter = 0;
int g_calls = 0;
int g_failAt = -1;
NTSTATUS WINAPI CountingGenerator(BCRYPT_ALG_HANDLE, PUCHAR buffer, ULONG size, ULONG) {
    if (g_calls++ == g_failAt) return static_cast<NTSTATUS>(0xC0000001L);
    for (ULONG i = 0; i < size; ++i) buffer[i] = g_counter++;
    return 0;
}

std::string Draw(TestRuntime& rt, json args) {
    return rt.CallSync("RNGetRandomValues", "getRandomBase64", std::move(args)).get<std::string>();
}

size_t DecodedSize(const std::string& text) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(Base64Decode(std::string_view(text), bytes)) << text.substr(0, 40);
    return bytes.size();
}

}  // namespace

TEST(GetRandomBase64, CountRules) {
    TestRuntime rt;
    struct Case {
        const char* label;
        json args;
        size_t bytes;  // 0: the empty string
    } cases[] = {
        {"0", json::array({0}), 0},
        {"-5", json::array({-5}), 0},
        {"NaN", json::array({std::numeric_limits<double>::quiet_NaN()}), 0},
        {"infinity", json::array({std::numeric_limits<double>::infinity()}), 0},
        {"0.5", json::array({0.5}), 0},
        {"1", json::array({1}), 1},
        {"2", json::array({2}), 2},
        {"2.9", json::array({2.9}), 2},
        {"3", json::array({3}), 3},
        {"1,000,000", json::array({1000000}), 1000000},
        {"1,000,000.5", json::array({1000000.5}), 1000000},
        {"1,000,001", json::array({1000001}), 0},
        {"2^63", json::array({9223372036854775808.0}), 0},
        {"1e300", json::array({1e300}), 0},
        {"text 16", json::array({"16"}), 16},
        {"text 16x", json::array({"16x"}), 0},
        {"true", json::array({true}), 1},
        {"missing", json::array(), 0},
    };
    for (const auto& c : cases) {
        std::string text = Draw(rt, c.args);
        if (c.bytes == 0) {
            EXPECT_EQ(text, "") << c.label;
            continue;
        }
        EXPECT_EQ(text.size(), (c.bytes + 2) / 3 * 4) << c.label;
        EXPECT_EQ(DecodedSize(text), c.bytes) << c.label;
    }
}

TEST(GetRandomBase64, PaddingFollowsTheCount) {
    TestRuntime rt;
    std::string one = Draw(rt, json::array({1}));
    ASSERT_EQ(one.size(), 4u);
    EXPECT_EQ(one.substr(2), "==");
    std::string two = Draw(rt, json::array({2}));
    ASSERT_EQ(two.size(), 4u);
    EXPECT_EQ(two[3], '=');
    EXPECT_NE(two[2], '=');
    std::string three = Draw(rt, json::array({3}));
    ASSERT_EQ(three.size(), 4u);
    EXPECT_EQ(three.find('='), std::string::npos);
    EXPECT_EQ(Draw(rt, json::array({1000000})).size(), 1333336u);
}

TEST(GetRandomBase64, TwoDrawsDiffer) {
    TestRuntime rt;
    std::string a = Draw(rt, json::array({16}));
    std::string b = Draw(rt, json::array({16}));
    EXPECT_EQ(a.size(), 24u);
    EXPECT_NE(a, b);
}

TEST(GetRandomBase64, AsksTheSystemPreferredGeneratorForAZeroedBuffer) {
    TestRuntime rt;
    SetRandomGeneratorForTesting(RecordingGenerator);
    std::string text = Draw(rt, json::array({5}));
    SetRandomGeneratorForTesting(nullptr);
    EXPECT_EQ(g_lastCall.algorithm, nullptr);
    EXPECT_EQ(g_lastCall.size, 5u);
    EXPECT_EQ(g_lastCall.flags, ULONG{BCRYPT_USE_SYSTEM_PREFERRED_RNG});
    EXPECT_TRUE(g_lastCall.zeroed);
    // Bytes 01 08 0F 16 1D.
    EXPECT_EQ(text, "AQgPFh0=");
}

TEST(GetRandomBase64, FailingGeneratorGivesEmptyString) {
    TestRuntime rt;
    SetRandomGeneratorForTesting(FailingGenerator);
    std::string text = Draw(rt, json::array({16}));
    SetRandomGeneratorForTesting(nullptr);
    EXPECT_EQ(text, "");
    EXPECT_EQ(Draw(rt, json::array({16})).size(), 24u);
}

TEST(EncodeBase64, Rfc4648Vectors) {
    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        std::string plain(c.plain);
        EXPECT_EQ(EncodeBase64(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()),
                  c.encoded);
    }
    const uint8_t high[] = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(EncodeBase64(high, sizeof(high)), "+/+/");
}

TEST(GetRandomBase64, LargeCountsEncodeEveryByteInOrder) {
    TestRuntime rt;
    for (size_t count : {kRandomChunkBytes - 1, kRandomChunkBytes, kRandomChunkBytes + 1,
                         size_t{50000}, size_t{1000000}}) {
        g_counter = 0;
        g_calls = 0;
        g_failAt = -1;
        SetRandomGeneratorForTesting(CountingGenerator);
        std::string text = Draw(rt, json::array({static_cast<double>(count)}));
        SetRandomGeneratorForTesting(nullptr);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(Base64Decode(std::string_view(text), bytes)) << count;
        ASSERT_EQ(bytes.size(), count);
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(bytes[i], static_cast<uint8_t>(i)) << i;
    }
}

TEST(GetRandomBase64, GeneratorFailingPartWayGivesEmptyString) {
    TestRuntime rt;
    g_calls = 0;
    g_failAt = 2;
    SetRandomGeneratorForTesting(CountingGenerator);
    std::string text = Draw(rt, json::array({100000}));
    SetRandomGeneratorForTesting(nullptr);
    EXPECT_EQ(g_calls, 3) << "no chunk is drawn after the failed one";
    EXPECT_EQ(text, "");
}
