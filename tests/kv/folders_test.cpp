// The application folders against Wine's real known folder and temporary folder, and the
// fallback when the known folder cannot be had.
#include <gtest/gtest.h>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/AppFolders.h"
#include "common/Handles.h"
#include "modules/storage/keyvalue/KvStoreIo.h"
#include "testkit/KvTestFiles.h"

namespace HalvotraWindows {
namespace {

using namespace KvTesting;

// Asks the shell for the local application data folder. EXPECT_EQ records a failed lookup without
// stopping the test, and an empty result gives an empty string, so the caller's comparison fails
// instead of reading a null pointer.
std::wstring KnownLocalAppData() {
    UniqueCoTaskMemText known;
    EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, known.Put()), S_OK);
    return known ? known.Get() : L"";
}

// GetTempPathW takes its answer from TMP, then TEMP, which is why TempVariables sets both. The
// zeroed buffer turns a failed call into an empty string.
std::wstring SystemTempFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    return temp;  // ends in '\'
}

// Returns false both for a missing path and for a plain file, so AFileInTheWayIsIgnored can tell
// that no folder was made over its file.
bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Points the temporary folder somewhere else for the life of the object.
class TempVariables {
public:
    // Saves each variable, TMP first, before overwriting it. A zero length means the variable was
    // unset, and it is saved as nullopt. 32768 characters holds the longest value Windows allows.
    explicit TempVariables(const std::wstring& folder) {
        for (const wchar_t* name : {L"TMP", L"TEMP"}) {
            wchar_t value[32768];
            const DWORD length = GetEnvironmentVariableW(name, value, 32768);
            m_saved.emplace_back(name, length ? std::optional<std::wstring>(value) : std::nullopt);
            SetEnvironmentVariableW(name, folder.c_str());
        }
    }
    // Passing nullptr deletes the variable, so one that was unset before this object existed is
    // unset again rather than left empty.
    ~TempVariables() {
        for (const auto& [name, value] : m_saved) {
            SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
        }
    }

private:
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> m_saved;
};

class AppFoldersTest : public testing::Test {
protected:
    // Turns the failure switch off after every test, so a test that fails partway does not push
    // later tests onto the fallback.
    void TearDown() override { SetKnownFolderLookupFailsForTesting(false); }
};

// A separator is added only when the left side does not already end in one, and '/' counts as one:
// "C:\a/" plus "b" stays "C:\a/b". An empty left side gives the right side alone.
TEST(JoinPathTest, PutsOneSeparatorBetweenComponents) {
    const struct {
        const wchar_t* left;
        const wchar_t* right;
        const wchar_t* joined;
    } cases[] = {
        {L"C:\\a", L"b", L"C:\\a\\b"},
        {L"C:\\a\\", L"b", L"C:\\a\\b"},
        {L"C:\\a/", L"b", L"C:\\a/b"},
        {L"", L"b", L"b"},
    };
    for (const auto& c : cases) EXPECT_EQ(JoinPath(c.left, c.right), c.joined) << c.left;
}

// With the known folder available, the first list is used, so "cache" stays in the path and the
// folder is created. Two empty lists give the application root itself.
TEST_F(AppFoldersTest, UsesTheLocalApplicationDataFolder) {
    const std::wstring root = KnownLocalAppData() + L"\\HalvotraWindows";
    EXPECT_EQ(AppDataFolder(), root);
    const std::wstring picked = ResolveAppFolder({L"cache", L"picked-files"}, {L"picked-files"});
    EXPECT_EQ(picked, root + L"\\cache\\picked-files");
    EXPECT_TRUE(IsFolder(picked));
    EXPECT_EQ(ResolveAppFolder({}, {}), root);
}

// SystemTempFolder already ends in a backslash, so the name is appended without one. In the
// fallback the second list is used, which drops the cache level: {"cache", "picked-files"} becomes
// root\picked-files.
TEST_F(AppFoldersTest, FallsBackToTheTemporaryFolderWithoutACacheLevel) {
    SetKnownFolderLookupFailsForTesting(true);
    EXPECT_EQ(AppDataFolder(), std::nullopt);
    const std::wstring root = SystemTempFolder() + L"HalvotraWindows";
    EXPECT_EQ(AppTempFolder(), root);
    const struct {
        std::initializer_list<std::wstring_view> data;
        std::initializer_list<std::wstring_view> temp;
        std::wstring expected;
    } cases[] = {
        {{L"kv"}, {L"kv"}, root + L"\\kv"},
        {{L"cache", L"picked-files"}, {L"picked-files"}, root + L"\\picked-files"},
        {{L"cache", L"voice"}, {L"voice"}, root + L"\\voice"},
        {{L"WebView2Meet"}, {L"WebView2Meet"}, root + L"\\WebView2Meet"},
        {{}, {}, root},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolveAppFolder(c.data, c.temp), c.expected);
        EXPECT_TRUE(IsFolder(c.expected)) << c.expected;
    }
}

TEST_F(AppFoldersTest, AMissingTemporaryFolderIsAFileSystemError) {
    // TMP and TEMP both name a folder that does not exist. The destructor restores them at the end
    // of the body, before TearDown turns the switch off.
    const TempVariables missing(L"C:\\halvotra-no-such-folder");
    EXPECT_THROW(AppTempFolder(), std::filesystem::filesystem_error);
    // The known folder needs no temporary folder ...
    EXPECT_NO_THROW(ResolveAppFolder({L"kv"}, {L"kv"}));
    // ... but its fallback does.
    SetKnownFolderLookupFailsForTesting(true);
    EXPECT_THROW(ResolveAppFolder({L"kv"}, {L"kv"}), std::filesystem::filesystem_error);
}

TEST_F(AppFoldersTest, AFileInTheWayIsIgnored) {
    // The process id keeps this name apart from that of another test process running at once.
    // ResolveAppFolder still returns the joined path, and it neither throws nor makes the folder.
    const std::wstring blocker = L"kvtest-blocked-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring blockerPath = *AppDataFolder() + L"\\" + blocker;
    ASSERT_TRUE(WriteFileBytes(blockerPath, "in the way"));
    std::wstring folder;
    EXPECT_NO_THROW(folder = ResolveAppFolder({blocker, L"sub"}, {blocker, L"sub"}));
    EXPECT_EQ(folder, blockerPath + L"\\sub");
    EXPECT_FALSE(IsFolder(folder));
    DeleteFileW(blockerPath.c_str());
}

// The store folder is worked out once per process: a failed attempt is tried again, a good one
// is kept even when the folder goes away.
TEST_F(AppFoldersTest, StoreFolderIsWorkedOutOnceAndRetriedAfterAFailure) {
    {
        // Both the known folder and the temporary fallback fail here, so this call throws. The
        // switch goes off again, and TMP and TEMP come back as the block ends, before the next
        // call.
        const TempVariables missing(L"C:\\halvotra-no-such-folder");
        SetKnownFolderLookupFailsForTesting(true);
        EXPECT_THROW(KvFilePath("settings"), std::filesystem::filesystem_error);
        SetKnownFolderLookupFailsForTesting(false);
    }
    // In the "\\?\" form, which no device name or length limit reaches.
    const std::wstring kv = KnownLocalAppData() + L"\\HalvotraWindows\\kv";
    EXPECT_EQ(KvFilePath("settings"), L"\\\\?\\" + kv + L"\\settings.hkv");
    EXPECT_TRUE(IsFolder(kv));
    // With the lookup failing again, the path still lands in the same kv folder. "user:42" shows
    // ':' written as '~'.
    SetKnownFolderLookupFailsForTesting(true);
    EXPECT_EQ(KvFilePath("user:42"), L"\\\\?\\" + kv + L"\\user~42.hkv");
}

}  // namespace
}  // namespace HalvotraWindows
