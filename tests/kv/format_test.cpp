// The store file's name rule and byte layout, on bytes in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <new>
#include <set>
#include <string>

#include "modules/storage/keyvalue/KvStoreFile.h"

// Records the largest single allocation while tracking is on, to show that damaged lengths and
// counts never make the reader allocate for data the input does not hold.
namespace {
std::atomic<bool> g_tracking{false};
std::atomic<size_t> g_largest{0};
}  // namespace

// The replacement operators pair malloc with free; GCC cannot see that they belong together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    if (g_tracking) {
        size_t seen = g_largest;
        while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
        }
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace HalvotraWindows {
namespace {

std::string U32(uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
            static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
}

std::string Record(const std::string& key, const std::string& value) {
    return U32(static_cast<uint32_t>(key.size())) + key + U32(static_cast<uint32_t>(value.size())) +
           value;
}

std::string Header(uint32_t count) {
    return "HKV1" + U32(count);
}

TEST(KvFileName, MapsEachByteOnItsOwn) {
    const struct {
        std::string name;
        std::string file;
    } cases[] = {
        {"settings", "settings.hkv"},
        {"user:42", "user~42.hkv"},
        {"a/b c", "a_b_c.hkv"},
        {"\xC3\x9Cn\xC3\xAF", "__n__.hkv"},  // "Ünï"
        {"", ".hkv"},
        {"Az09-._", "Az09-._.hkv"},
        {std::string("a\0b", 3), "a_b.hkv"},
        {"\xFF\xFE\x80", "___.hkv"},         // not UTF-8 at all
        {"\xF0\x9F\x98\x80", "____.hkv"},    // one four-byte character
        {"..\\..\\evil", ".._.._evil.hkv"},  // no way out of the folder
        {"con", "con.hkv"},
    };
    for (const auto& c : cases) EXPECT_EQ(KvFileName(c.name), c.file) << c.name;
}

TEST(KvFileName, EveryByteGivesOneSafeCharacter) {
    for (int b = 0; b < 256; ++b) {
        const std::string file = KvFileName(std::string(1, static_cast<char>(b)));
        ASSERT_EQ(file.size(), 5u);
        const char c = file[0];
        const bool safe = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
                          c == '_' || c == '~';
        EXPECT_TRUE(safe) << b;
        if (b == ':') {
            EXPECT_EQ(c, '~');
        }
    }
}

TEST(KvFileName, DistinctNamesCanShareAFile) {
    // '~' itself is no kept byte: only ':' gives it.
    EXPECT_EQ(KvFileName("a~b"), "a_b.hkv");
    EXPECT_EQ(KvFileName("a~b"), KvFileName("a b"));
    EXPECT_EQ(KvFileName("\xC3\xA9"), KvFileName("__"));
    // Windows file names ignore letter case.
    EXPECT_NE(KvFileName("Settings"), KvFileName("sETTINGS"));
    EXPECT_EQ(KvFileIdentity(KvFileName("Settings")), KvFileIdentity(KvFileName("sETTINGS")));
    EXPECT_NE(KvFileIdentity(KvFileName("a.b")), KvFileIdentity(KvFileName("a_b")));
}

TEST(KvFileName, LongNamesStayWithinAFileNameAndApart) {
    const size_t longestKept = kKvMaxFileNameChars - 4;
    const std::string kept(longestKept, 'k');
    EXPECT_EQ(KvFileName(kept), kept + ".hkv");

    const std::string base(longestKept, 'x');
    const std::string names[] = {base + "1", base + "2", "y" + base, std::string(5000, 'z'),
                                 base + "\xC3\xA9"};
    std::set<std::string> identities;
    for (const std::string& name : names) {
        const std::string file = KvFileName(name);
        EXPECT_EQ(file.size(), kKvMaxFileNameChars) << name.size();
        EXPECT_TRUE(file.ends_with(".hkv"));
        EXPECT_EQ(file.substr(0, 8), KvFileName(name.substr(0, 8)).substr(0, 8));
        EXPECT_EQ(file, KvFileName(name)) << "stable";
        identities.insert(KvFileIdentity(file));
    }
    EXPECT_EQ(identities.size(), std::size(names));
    // Letter case still makes no other file.
    std::string upper = names[0];
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(KvFileIdentity(KvFileName(upper)), KvFileIdentity(KvFileName(names[0])));
}

TEST(KvEncode, LaysOutLittleEndianRecords) {
    EXPECT_EQ(EncodeKvStore({}), std::string("HKV1\0\0\0\0", 8));
    const std::string expected = std::string("HKV1\x01\0\0\0", 8) + std::string("\x02\0\0\0", 4) +
                                 "ab" + std::string("\x00\x01\0\0", 4) + std::string(256, 'v');
    EXPECT_EQ(EncodeKvStore({{"ab", std::string(256, 'v')}}), expected);
}

TEST(KvDecode, RoundTripsAnyBytes) {
    const KvEntries entries = {
        {"", ""},
        {std::string("k\0ey", 4), std::string("\0\0", 2)},
        {"\xFF\xC3", "\xED\xA0\x80"},  // invalid UTF-8 and an encoded surrogate
        {"big", std::string(3 << 20, 'x')},
    };
    KvEntries read;
    ASSERT_TRUE(DecodeKvStore(EncodeKvStore(entries), read));
    EXPECT_EQ(read, entries);
}

TEST(KvDecode, FirstDuplicateWinsAndTrailingBytesAreIgnored) {
    KvEntries read;
    ASSERT_TRUE(
        DecodeKvStore(Header(2) + Record("k", "first") + Record("k", "second") + "junk", read));
    EXPECT_EQ(read, (KvEntries{{"k", "first"}}));
}

TEST(KvDecode, RejectsDamagedFiles) {
    const std::string valid = Header(2) + Record("key", "value") + Record("", "x");
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"lower-case magic", "hkv1" + U32(0)},
        {"other magic", "HKV2" + U32(0)},
        {"count past the records", Header(3) + Record("key", "value") + Record("", "x")},
        {"key length past the end", Header(1) + U32(1000) + "abc"},
        {"value length past the end", Header(1) + U32(1) + "k" + U32(50) + "short"},
        {"count over the limit", Header(10'000'001)},
        {"count of all ones", Header(0xFFFFFFFF) + Record("a", "b")},
        {"key over the limit", Header(1) + U32(100'000'001)},
        {"lengths of all ones", Header(1) + U32(0xFFFFFFFF) + U32(0xFFFFFFFF)},
    };
    for (const auto& c : cases) {
        KvEntries read;
        EXPECT_FALSE(DecodeKvStore(c.bytes, read)) << c.what;
    }
    for (size_t cut = 0; cut < valid.size(); ++cut) {
        KvEntries read;
        EXPECT_FALSE(DecodeKvStore(valid.substr(0, cut), read)) << "cut at " << cut;
    }
    KvEntries read;
    EXPECT_TRUE(DecodeKvStore(valid, read));
}

TEST(KvDecode, DamagedLengthsAllocateNothingLarge) {
    const std::string cases[] = {
        Header(10'000'000) + Record("a", "b"),
        Header(1) + U32(100'000'000) + "abc",
        Header(1) + U32(1) + "k" + U32(100'000'000) + "abc",
    };
    for (const auto& bytes : cases) {
        KvEntries read;
        g_largest = 0;
        g_tracking = true;
        const bool ok = DecodeKvStore(bytes, read);
        g_tracking = false;
        EXPECT_FALSE(ok);
        EXPECT_LT(g_largest.load(), 4096u);
    }
}

// The real limits, so that the boundary tests below can use small ones.
static_assert(KvLimits{}.maxEntries == 10'000'000 && KvLimits{}.maxFieldBytes == 100'000'000);

TEST(KvDecode, AcceptsExactlyTheLimits) {
    const KvLimits small{.maxEntries = 3, .maxFieldBytes = 5};
    const struct {
        const char* what;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"count at the limit", Header(3) + Record("a", "") + Record("b", "") + Record("c", ""),
         true},
        {"count over the limit",
         Header(4) + Record("a", "") + Record("b", "") + Record("c", "") + Record("d", ""), false},
        {"key at the limit", Header(1) + Record("12345", "v"), true},
        {"key over the limit", Header(1) + Record("123456", "v"), false},
        {"value at the limit", Header(1) + Record("k", "12345"), true},
        {"value over the limit", Header(1) + Record("k", "123456"), false},
    };
    for (const auto& c : cases) {
        KvEntries read;
        EXPECT_EQ(DecodeKvStore(c.bytes, read, small), c.valid) << c.what;
    }
}

TEST(KvLimitsTest, StoresPastTheLimitsAreNeverEncoded) {
    const KvLimits small{.maxEntries = 2, .maxFieldBytes = 4};
    const struct {
        const char* what;
        KvEntries entries;
        bool fits;
    } cases[] = {
        {"at the limits", {{"abcd", "wxyz"}, {"", ""}}, true},
        {"one entry too many", {{"a", ""}, {"b", ""}, {"c", ""}}, false},
        {"key too long", {{"abcde", ""}}, false},
        {"value too long", {{"a", "vwxyz"}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KvStoreFitsLimits(c.entries, small), c.fits) << c.what;
        EXPECT_EQ(EncodeKvStore(c.entries, small).empty(), !c.fits) << c.what;
        if (c.fits) {
            KvEntries read;
            EXPECT_TRUE(DecodeKvStore(EncodeKvStore(c.entries, small), read, small)) << c.what;
        }
    }
}

}  // namespace
}  // namespace HalvotraWindows
