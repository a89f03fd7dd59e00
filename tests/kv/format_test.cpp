// The store file's name rule and byte layout, on bytes in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "modules/storage/keyvalue/KvStoreFile.h"

// Records the largest single allocation while tracking is on, to show that damaged lengths and
// counts never make the reader allocate for data the input does not hold.
namespace {
// These are atomics because the operator new below serves every allocation on every thread of the
// test process.
std::atomic<bool> g_tracking{false};
std::atomic<size_t> g_largest{0};
}  // namespace

// The replacement operators pair malloc with free; GCC cannot see that they belong together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    // Raises g_largest only when size is bigger. A failed compare_exchange_weak reloads seen, so
    // the loop ends once the stored value is at least size, whichever thread stored it.
    if (g_tracking) {
        size_t seen = g_largest;
        while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
        }
    }
    // malloc(0) may return null, so a zero-byte request asks for one byte to keep new's result
    // non-null. A null from malloc throws bad_alloc, as operator new must.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Array allocations go through the tracked single form, so they count toward g_largest too.
void* operator new[](size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
// The sized forms ignore the size: every block came from malloc, so free is enough.
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace HalvotraWindows {
namespace {

// Writes four bytes, lowest first: U32(256) is 00 01 00 00, the value length the encoding test
// expects.
std::string U32(uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
            static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
}

// Builds one record as the decoder reads it: key length, key bytes, value length, value bytes,
// with no terminator.
std::string Record(const std::string& key, const std::string& value) {
    return U32(static_cast<uint32_t>(key.size())) + key + U32(static_cast<uint32_t>(value.size())) +
           value;
}

// The eight bytes that start every store: the magic, then the entry count.
std::string Header(uint32_t count) {
    return "HKV1" + U32(count);
}

// Expected names worked out by hand (hex of the UTF-8 bytes) and, for the hashes, with Python.
TEST(KvFileName, PlainNamesKeepTheirFileAndOthersAreEscaped) {
    // The rule the cases show: lowercase letters, digits, '-', '.' and '_' are kept, and ':'
    // becomes '~'. Every other byte, capitals and '~' included, becomes '%' plus two lowercase hex
    // digits. A file that would pass the limit keeps 219 escaped characters, then '%%', 16 hex
    // digits and ".hkv": 219 + 2 + 16 + 4 = 241. Likewise, 237 plain 'k's plus ".hkv" is 241 and
    // still fits whole.
    const struct {
        std::string name;
        std::string file;
    } cases[] = {
        {"settings", "settings.hkv"},
        {"user:42", "user~42.hkv"},
        {"", ".hkv"},
        {"a_b", "a_b.hkv"},
        {"az09-._:", "az09-._~.hkv"},
        {"con", "con.hkv"},  // device names are reached through "\\?\" paths
        {"a/b", "a%2fb.hkv"},
        {"a/b c", "a%2fb%20c.hkv"},
        {"a~b", "a%7eb.hkv"},
        {"a:b", "a~b.hkv"},
        {"50%", "50%25.hkv"},
        {"Settings", "%53ettings.hkv"},
        {"SETTINGS", "%53%45%54%54%49%4e%47%53.hkv"},
        {"CON", "%43%4f%4e.hkv"},
        {"\xC3\x9Cn\xC3\xAF", "%c3%9cn%c3%af.hkv"},              // "Ünï"
        {"\xE6\x97\xA5\xE6\x9C\xAC", "%e6%97%a5%e6%9c%ac.hkv"},  // "日本"
        {"\xE4\xB8\xAD\xE5\x9B\xBD", "%e4%b8%ad%e5%9b%bd.hkv"},  // "中国"
        {std::string("a\0b", 3), "a%00b.hkv"},
        {"\xFF\xFE\x80", "%ff%fe%80.hkv"},                        // not UTF-8 at all
        {"..\\..\\evil", "..%5c..%5cevil.hkv"},                   // no way out of the folder
        {std::string(237, 'k'), std::string(237, 'k') + ".hkv"},  // the longest plain name
        {std::string(238, 'k'), std::string(219, 'k') + "%%7466ef30149591ff.hkv"},
        {"long " + std::string(400, 'L'), "long%20" +
                                              [] {
                                                  // Seventy escapes of 'L' make 210 characters. After
                                                  // "long%20" that comes to 217, so the cut at 219
                                                  // keeps only "%4" of the next escape.
                                                  std::string escaped;
                                                  for (int i = 0; i < 70; ++i) escaped += "%4c";
                                                  return escaped;
                                              }() +
                                              "%4%%d21f46091e99bc49.hkv"},
    };
    // The size check keeps the table itself from expecting a file longer than the limit.
    for (const auto& c : cases) {
        EXPECT_EQ(KvFileName(c.name), c.file) << c.name;
        EXPECT_LE(c.file.size(), kKvMaxFileNameChars);
    }
}

// Names that the byte-for-byte rule, or Windows' indifference to letter case, put in one file.
TEST(KvFileName, NamesThatMetInOneFileHaveFilesOfTheirOwn) {
    // The set of identities is as large as the group only when no two names in it share one.
    const std::vector<std::string> groups[] = {
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE4\xB8\xAD\xE5\x9B\xBD", "______"},
        {"a/b", "a_b", "a b", "a~b"},
        {"Settings", "settings", "SETTINGS", "sETTINGS"},
        {"\xC3\xA9", "__"},
        {std::string(300, 'x') + "A", std::string(300, 'x') + "a", std::string(300, 'X') + "a"},
    };
    for (const auto& names : groups) {
        std::set<std::string> identities;
        for (const std::string& name : names) identities.insert(KvFileIdentity(KvFileName(name)));
        EXPECT_EQ(identities.size(), names.size()) << names[0];
    }
}

// Every name of up to two bytes: safe characters only, and one file each whatever the case.
TEST(KvFileName, ShortNamesGiveSafeAndDistinctFiles) {
    // 1 + 256 + 65536 = 65793 names. No capital may appear in any file, and each name must get an
    // identity of its own. ASSERT stops at the first bad file instead of reporting thousands.
    std::vector<std::string> names{""};
    for (int a = 0; a < 256; ++a) {
        names.emplace_back(1, static_cast<char>(a));
        for (int b = 0; b < 256; ++b) names.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
    std::set<std::string> identities;
    for (const std::string& name : names) {
        const std::string file = KvFileName(name);
        ASSERT_TRUE(file.ends_with(".hkv"));
        for (const char c : file) {
            const bool safe = (c >= 'a' && c <= 'z') ||
                              std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
                              c == '_' || c == '~' || c == '%';
            ASSERT_TRUE(safe) << file;
        }
        identities.insert(KvFileIdentity(file));
    }
    EXPECT_EQ(identities.size(), names.size());
}

TEST(KvFileName, LongNamesStayWithinAFileNameAndApart) {
    // Every name here is cut, so each file is exactly the limit long. Its first eight characters
    // match those of the file for the name's first eight bytes. base + "1" and base + "2" keep the
    // same 219 'x's, so only the hashed tail tells them apart.
    const std::string base(300, 'x');
    const std::string names[] = {base + "1",        base + "2",
                                 "y" + base,        std::string(5000, 'z'),
                                 base + "\xC3\xA9", std::string(100, '\xE6')};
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
}

// The byte-for-byte rule's file, worked out by hand: letters of both cases, digits, '-', '.' and
// '_' copied, ':' as '~', every other byte as '_'.
TEST(KvLegacyFileName, OnlyNamesWithCapitalsThatRuleMappedByteForByte) {
    // A file comes back only for a name with at least one capital, no byte the earlier rule
    // replaced, and a length that rule did not cut; for example, "Mode:Dark" gives
    // "Mode~Dark.hkv". An all-lowercase name already owns that file under the current rule, and a
    // name with other bytes shared its '_' file with other names, so both give nullopt.
    const struct {
        std::string name;
        std::optional<std::string> file;
    } cases[] = {
        {"userSettings", "userSettings.hkv"},
        {"Mode:Dark", "Mode~Dark.hkv"},
        {"A", "A.hkv"},
        {"Aux", "Aux.hkv"},  // device names are reached through "\\?\" paths
        {"a_B-9.", "a_B-9..hkv"},
        {std::string(237, 'K'), std::string(237, 'K') + ".hkv"},
        {std::string(236, 'k') + "Z", std::string(236, 'k') + "Z.hkv"},
        {std::string(238, 'K'), std::nullopt},  // that rule cut and hashed it
        {"settings", std::nullopt},             // still its own file
        {"user:42", std::nullopt},
        {"", std::nullopt},
        {"a/b", std::nullopt},  // "a_b.hkv" was also "a b"'s and "a_b"'s
        {"a/B", std::nullopt},
        {"a B", std::nullopt},
        {"a~B", std::nullopt},
        {"50%B", std::nullopt},
        {std::string("A\0", 2), std::nullopt},
        {"Gr\xC3\xBCn", std::nullopt},               // "Grün"
        {"\xE6\x97\xA5\xE6\x9C\xAC", std::nullopt},  // "日本"
        {"Z\xFF", std::nullopt},
        {"[A]", std::nullopt},
        {"@A", std::nullopt},  // the bytes just outside 'A' to 'Z'
    };
    for (const auto& c : cases) EXPECT_EQ(KvLegacyFileName(c.name), c.file) << c.name;
}

TEST(KvEncode, LaysOutLittleEndianRecords) {
    // An empty store is the header alone, with a count of zero. In the one-record case, the key
    // length 2 and the value length 256 are both written lowest byte first.
    EXPECT_EQ(EncodeKvStore({}), std::string("HKV1\0\0\0\0", 8));
    const std::string expected = std::string("HKV1\x01\0\0\0", 8) + std::string("\x02\0\0\0", 4) +
                                 "ab" + std::string("\x00\x01\0\0", 4) + std::string(256, 'v');
    EXPECT_EQ(EncodeKvStore({{"ab", std::string(256, 'v')}}), expected);
}

TEST(KvDecode, RoundTripsAnyBytes) {
    // Empty strings, embedded NULs, invalid UTF-8 and a value of 3 << 20 = 3145728 bytes must all
    // come back unchanged, so neither side may treat keys or values as text.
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
    // The count of 2 covers both records. The second "k" is dropped in favour of the first, and
    // the bytes after the counted records are never looked at.
    KvEntries read;
    ASSERT_TRUE(
        DecodeKvStore(Header(2) + Record("k", "first") + Record("k", "second") + "junk", read));
    EXPECT_EQ(read, (KvEntries{{"k", "first"}}));
}

TEST(KvDecode, RejectsDamagedFiles) {
    // valid is 8 + 16 + 9 = 33 bytes. Every prefix from 0 to 32 bytes must be rejected while the
    // whole is accepted, so each failure comes from the cut alone.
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
    // The count and lengths here equal the real limits, so only the missing bytes can make these
    // cases fail. A single allocation of 4096 bytes or more would mean something was sized by a
    // declared count or length.
    const std::string cases[] = {
        Header(10'000'000) + Record("a", "b"),
        Header(1) + U32(100'000'000) + "abc",
        Header(1) + U32(1) + "k" + U32(100'000'000) + "abc",
    };
    for (const auto& bytes : cases) {
        KvEntries read;
        // Tracking is on only around the decode call, so allocations by gtest and by building the
        // cases are not counted.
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
    // The limits are inclusive: a count of 3 and fields of 5 bytes are accepted, while one more
    // entry or one more byte is refused.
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
    // KvStoreFitsLimits and EncodeKvStore must agree. A store past the limits encodes to an empty
    // string, which no valid encoding can be, since even an empty store is 8 bytes. A store that
    // fits must also decode under the same limits.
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
