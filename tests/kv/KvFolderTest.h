#pragma once
// A test suite whose stores all live in one folder of this process, made when the suite starts
// and removed, once the writer has finished, when it ends. Each suite names its own folder.
#include <gtest/gtest.h>

#include <string>

#include "common/AppFolders.h"
#include "common/Text.h"
#include "modules/storage/keyvalue/KeyValueModule.h"
#include "modules/storage/keyvalue/KvStoreFile.h"
#include "modules/storage/keyvalue/KvStoreIo.h"
#include "testkit/KvTestFiles.h"
#include "testkit/TestRuntime.h"

namespace HalvotraWindows::KvTesting {

template <const wchar_t* FolderTag>
class KvFolderTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (folder.empty()) folder = MakeTestFolder(FolderTag);
        SetKvFolderForTesting(folder);
    }
    // The writer may still be busy with the last stores: it is made to finish first.
    static void TearDownTestSuite() {
        FlushKvStoresBeforeExit();
        RemoveFolderTree(folder);
    }

    static std::wstring PathOf(const std::string& store) {
        return JoinPath(folder, Utf8ToWide(KvFileName(store)));
    }

    // The file's entries, or a marker entry when it is missing or invalid.
    static KvEntries FileEntries(const std::string& store) {
        KvEntries entries;
        if (!DecodeKvStore(ReadFileBytes(PathOf(store)), entries)) return {{"<no valid file>", ""}};
        return entries;
    }

    // Opens the file only once it has the expected size, so that polling does not keep it open.
    static bool WaitForFile(const std::string& store, const KvEntries& expected) {
        const auto size = static_cast<long long>(EncodeKvStore(expected).size());
        return Testing::PumpUntil(
            [&] { return FileSize(PathOf(store)) == size && FileEntries(store) == expected; },
            std::chrono::seconds(10));
    }

    static inline std::wstring folder;
};

}  // namespace HalvotraWindows::KvTesting
