// CopyFile2 and GetTempPath2W exist on current Windows but not in Wine 8, so their branch is
// driven here through stand-ins in the system function's place: what the call receives, and what
// its result becomes.
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "common/AppFolders.h"
#include "common/FileCopy.h"
#include "tests/support/TempFolder.h"

namespace HalvotraWindows {
namespace {

struct CopyCall {
    int count = 0;
    std::wstring from;
    std::wstring to;
    void* extendedParameters = reinterpret_cast<void*>(0x1);
    HRESULT result = S_OK;
};
CopyCall g_copyCall;

// Copies both paths into owned strings so that they can be compared after the call has returned.
HRESULT WINAPI StandInCopyFile2(PCWSTR from, PCWSTR to, void* extendedParameters) {
    ++g_copyCall.count;
    g_copyCall.from = from;
    g_copyCall.to = to;
    g_copyCall.extendedParameters = extendedParameters;
    return g_copyCall.result;
}

class CopyFile2StandIn : public ::testing::Test {
protected:
    void SetUp() override {
        g_copyCall = CopyCall{};
        SetCopyFile2ForTesting(StandInCopyFile2);
    }
    void TearDown() override { SetCopyFile2ForTesting(nullptr); }
};

TEST_F(CopyFile2StandIn, GetsBothPathsWholeAndNoExtendedParameters) {
    // Paths that exist nowhere: only the system function, not the fallback, may answer them.
    const std::wstring from = L"C:\\nowhere\\source \u00E9\U0001F600 100%.txt";
    const std::wstring to = L"\\\\?\\C:\\nowhere\\" + std::wstring(300, L'x') + L".bin";
    EXPECT_EQ(CopyFileReplacing(from, to), S_OK);
    EXPECT_EQ(g_copyCall.count, 1);
    EXPECT_EQ(g_copyCall.from, from);
    EXPECT_EQ(g_copyCall.to, to);
    EXPECT_EQ(g_copyCall.extendedParameters, nullptr);
}

TEST_F(CopyFile2StandIn, ItsFailureIsReturnedUnchanged) {
    for (const HRESULT failure : {HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION),
                                  HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_OUTOFMEMORY}) {
        g_copyCall.result = failure;
        EXPECT_EQ(CopyFileReplacing(L"C:\\a.txt", L"C:\\b.txt"), failure);
    }
    EXPECT_EQ(g_copyCall.count, 3);
}

// No fixture here: with nullptr installed the call takes the fallback, and the missing folder
// makes it fail with a path-not-found code.
TEST(CopyFile2Fallback, WithoutTheStandInAMissingSourceFailsWithTheSystemsCode) {
    SetCopyFile2ForTesting(nullptr);
    EXPECT_EQ(CopyFileReplacing(L"C:\\halvotra-no-such-folder\\a.txt", L"C:\\b.txt"),
              HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
}

struct TempPathCall {
    int count = 0;
    DWORD capacity = 0;
    std::wstring answer;
    DWORD failure = 0;         // when set: the call fails with this last-error code
    DWORD reportedLength = 0;  // when set: the length reported instead of the answer's
};
TempPathCall g_tempPathCall;

// On a buffer too small it returns the size needed including the NUL, otherwise the copied length
// without it; a set reportedLength replaces that length to claim more than was written.
DWORD WINAPI StandInGetTempPath2(DWORD capacity, LPWSTR buffer) {
    ++g_tempPathCall.count;
    g_tempPathCall.capacity = capacity;
    if (g_tempPathCall.failure) {
        SetLastError(g_tempPathCall.failure);
        return 0;
    }
    const std::wstring& answer = g_tempPathCall.answer;
    if (answer.size() + 1 > capacity) return static_cast<DWORD>(answer.size() + 1);
    answer.copy(buffer, answer.size());
    buffer[answer.size()] = L'\0';
    return g_tempPathCall.reportedLength ? g_tempPathCall.reportedLength
                                         : static_cast<DWORD>(answer.size());
}

class GetTempPath2StandIn : public ::testing::Test {
protected:
    void SetUp() override {
        g_tempPathCall = TempPathCall{};
        // The answer ends in a backslash, as a temporary folder path does, and names a folder that
        // exists for the test's lifetime.
        g_tempPathCall.answer = m_folder.wstring() + L"\\";
        SetGetTempPath2ForTesting(StandInGetTempPath2);
    }
    void TearDown() override { SetGetTempPath2ForTesting(nullptr); }
    const Testing::TempFolder m_temp;
    const std::filesystem::path m_folder{m_temp.Path()};
};

TEST_F(GetTempPath2StandIn, ItsAnswerIsTheTemporaryFolder) {
    EXPECT_EQ(AppTempFolder(), m_folder.wstring() + L"\\HalvotraWindows");
    EXPECT_EQ(g_tempPathCall.count, 1);
    // MAX_PATH + 1 is 261 units, the capacity the lookup offers.
    EXPECT_EQ(g_tempPathCall.capacity, DWORD(MAX_PATH + 1));
}

TEST_F(GetTempPath2StandIn, AFailureOrAnAnswerThatIsNoFolderThrows) {
    g_tempPathCall.failure = ERROR_ACCESS_DENIED;
    try {
        AppTempFolder();
        ADD_FAILURE() << "a failed lookup gave a folder";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_EQ(error.code().value(), int(ERROR_ACCESS_DENIED));
    }

    g_tempPathCall.failure = 0;
    g_tempPathCall.answer = m_folder.wstring() + L"\\missing\\";
    EXPECT_THROW(AppTempFolder(), std::filesystem::filesystem_error);

    // A length past the buffer is a failure, not a path cut short.
    g_tempPathCall.answer = m_folder.wstring() + L"\\";
    // 261 equals the capacity, a length a successful call cannot report because it excludes the
    // NUL.
    g_tempPathCall.reportedLength = MAX_PATH + 1;
    EXPECT_THROW(AppTempFolder(), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace HalvotraWindows
