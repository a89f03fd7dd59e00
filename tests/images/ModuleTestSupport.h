#pragma once
// What the module tests share: a private temporary folder for the process (so the module's
// output folder is this test's own), URL to path, and the rejection text of a platform error.
#include <windows.h>

#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "common/AppFolders.h"
#include "common/FileSystem.h"
#include "common/Text.h"
#include "platform/winrt/Error.h"
#include "testkit/TestRuntime.h"

namespace HalvotraWindows::ImageTests {

using Testing::json;

// Points TMP at a folder of this process's own, under the real temporary folder, for the whole
// test program; removed at exit.
class PrivateTempEnvironment : public testing::Environment {
public:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, temp);
        // Process ids come round again in one Wine prefix: the tick count keeps a folder left by
        // an interrupted earlier run apart.
        m_folder = std::wstring(temp) + L"halvotra-images-" +
                   std::to_wstring(GetCurrentProcessId()) + L"-" +
                   std::to_wstring(GetTickCount64());
        RemovePath(m_folder);
        CreateFolderChain(m_folder);
        SetEnvironmentVariableW(L"TMP", m_folder.c_str());
        SetEnvironmentVariableW(L"TEMP", m_folder.c_str());
    }
    void TearDown() override { RemovePath(m_folder); }
    const std::wstring& Folder() const { return m_folder; }

private:
    std::wstring m_folder;
};

// Every test program that includes this header gets its private TMP.
inline PrivateTempEnvironment* const g_temp = static_cast<PrivateTempEnvironment*>(
    testing::AddGlobalTestEnvironment(new PrivateTempEnvironment));

// The text a rejection carries for a platform error of that code, by the module's own rule: no
// oracle for tests of that rule, which spell the expected text out.
inline std::string PlatformMessage(HRESULT code) {
    return winrt::PlatformMessage(winrt::hresult_error(code));
}

// "file:///C:/a%20b/c.jpg" -> "C:\a b\c.jpg" (the module escapes nothing else in ASCII paths).
inline std::wstring UrlToPath(const std::string& url) {
    std::string path = url.substr(std::string("file:///").size());
    for (size_t at; (at = path.find("%20")) != std::string::npos;) path.replace(at, 3, " ");
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return Utf8ToWide(path);
}

inline size_t FilesIn(const std::wstring& folder) {
    std::error_code ec;
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++count;
    }
    return count;
}

}  // namespace HalvotraWindows::ImageTests
