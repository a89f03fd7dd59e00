// RNWinDocumentPicker driven as JavaScript drives it, against scripted stand-ins for the system's
// open and save dialogs registered in the test's main-thread apartment.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/AppFolders.h"
#include "common/Handles.h"
#include "common/Text.h"
#include "common/MainWindow.h"
#include "modules/storage/files/PathRules.h"
#include "tests/picker/FakeFileDialogs.h"
#include "tests/storage/TrimmedNames.h"
#include "testkit/FileBytes.h"
#include "tests/support/FolderNames.h"
#include "tests/support/TempFolder.h"
#include "testkit/TestRuntime.h"

namespace HalvotraWindows::Testing {
namespace {

// The result Show gives when the user dismisses the dialog; tests script it as showResult to stop
// a call right after Show.
constexpr HRESULT kCancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);
// The same value DialogScript uses as initialOptions. Expected options are built by OR-ing bits
// onto it, because GetOptions reports it until a SetOptions succeeds.
constexpr FILEOPENDIALOGOPTIONS kInitialOptions = FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;

// Where copies of picked files belong, worked out from the system's folders: the local
// application data folder, or the temporary folder when that cannot be had.
std::wstring ExpectedPickedFilesDir() {
    UniqueCoTaskMemText localAppData;
    // On failure it returns a text containing '<', which no Windows path holds, so folder
    // comparisons against it fail instead of the fixture stopping.
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, localAppData.Put())))
        return L"<no local application data folder>";
    return std::wstring(localAppData.Get()) + L"\\HalvotraWindows\\cache\\picked-files";
}
std::wstring ExpectedFallbackPickedFilesDir() {
    // The zero fill leaves an empty string if GetTempPathW fails; the result is then a relative
    // folder name that no copy's folder equals.
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);  // ends in a separator
    return std::wstring(temp) + L"HalvotraWindows\\picked-files";
}

// True for files and folders alike; only the attribute lookup's success is checked.
bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Text before the last backslash: "C:\a\b.txt" gives "C:\a". With no backslash, find_last_of gives
// npos and the whole string comes back.
std::wstring Folder(const std::wstring& path) {
    return path.substr(0, path.find_last_of(L'\\'));
}
// Text after the last backslash: "C:\a\b.txt" gives "b.txt". With no backslash, npos + 1 wraps to
// 0, giving the whole string.
std::wstring Leaf(const std::wstring& path) {
    return path.substr(path.find_last_of(L'\\') + 1);
}

// "<sixteen upper-case hex digits>-<ownName>"
bool IsCopyName(const std::wstring& leaf, const std::wstring& ownName) {
    // Length must be 16 digits, the dash and the name. For ownName "a.txt" (5 characters),
    // "0123456789ABCDEF-a.txt" has 22 characters and passes, while lower-case digits fail the
    // check below.
    if (leaf.size() != 17 + ownName.size() || leaf[16] != L'-') return false;
    for (size_t i = 0; i < 16; ++i) {
        const wchar_t c = leaf[i];
        if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'))) return false;
    }
    return leaf.compare(17, std::wstring::npos, ownName) == 0;
}

// The JSON value must hold a string; it is turned back into a path so tests can read the file it
// names.
std::wstring PathOfUri(const json& uri) {
    return FileUriToPath(Utf8ToWide(uri.get<std::string>()));
}

// Member order matters: open and save come before the registrations that take them, and members
// are built in declaration order. Destruction runs the other way, so rt is gone before either
// class object is revoked.
class DocumentPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A "STATIC" window needs no class registration of its own. It becomes MainWindowHandle,
        // which tests compare with the dialog's recorded owner.
        m_owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                  nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_owner, nullptr);
        MainWindowHandle = m_owner;
        // Index 0 is the main copies folder and index 1 the fallback, matching the folders array
        // in TearDown, which deletes only names not seen here.
        m_copiesBefore = {FileNames(ExpectedPickedFilesDir()),
                          FileNames(ExpectedFallbackPickedFilesDir())};
    }
    void TearDown() override {
        // Undoes the global switches tests change, so a failing test cannot leak them into the
        // next one.
        SetKnownFolderLookupFailsForTesting(false);
        MainWindowHandle = nullptr;
        DestroyWindow(m_owner);
        // The copies this test made; the folders themselves belong to the program.
        const std::wstring folders[] = {ExpectedPickedFilesDir(), ExpectedFallbackPickedFilesDir()};
        for (size_t i = 0; i < 2; ++i) {
            for (const std::wstring& name : FileNames(folders[i])) {
                if (!m_copiesBefore[i].count(name))
                    DeleteFileW((folders[i] + L"\\" + name).c_str());
            }
        }
    }

    // Uses EXPECT rather than ASSERT, so the test goes on with the path even when the write
    // failed, and the later checks show what went wrong.
    std::wstring File(const std::wstring& name, const std::string& bytes) {
        const std::wstring path = m_temp / name;
        EXPECT_TRUE(WriteFileBytes(path, bytes)) << WideToUtf8(path);
        return path;
    }
    // Makes no file; used for targets that must not exist yet and for sources that are meant to be
    // missing.
    std::wstring Path(const std::wstring& name) const { return m_temp / name; }

    // args is the whole argument list, so json::array() means a call with no arguments at all.
    PromiseResult Pick(json args) {
        return rt.CallPromise("RNWinDocumentPicker", "pick", std::move(args));
    }
    PromiseResult Save(json args) {
        return rt.CallPromise("RNWinDocumentPicker", "saveDocuments", std::move(args));
    }
    // Builds the single options argument [{"allowMultiSelection": multi}].
    PromiseResult PickWith(bool multi) {
        return Pick(json::array({{{"allowMultiSelection", multi}}}));
    }

    std::shared_ptr<DialogScript> open = std::make_shared<DialogScript>();
    std::shared_ptr<DialogScript> save = std::make_shared<DialogScript>();
    // Registered while the fixture is built, before SetUp, so every test's CoCreateInstance
    // reaches these scripts.
    ScopedDialogClass<FakeOpenDialog> m_openClass{CLSID_FileOpenDialog, open};
    ScopedDialogClass<FakeSaveDialog> m_saveClass{CLSID_FileSaveDialog, save};
    TestRuntime rt;
    Testing::TempFolder m_temp;
    HWND m_owner = nullptr;
    // Copy names present in each folder before the test; see SetUp.
    std::array<std::set<std::wstring>, 2> m_copiesBefore;
};

// ---- pick ----

TEST_F(DocumentPickerTest, PickCopiesTheFileAndDescribesIt) {
    const std::wstring ownName = L"Jos\u00e9 report.pdf";
    // 13 bytes: "%PDF-1.4" is 8, the space 1, "body" 4.
    const std::wstring picked = File(ownName, "%PDF-1.4 body");
    open->items = {{picked}};

    const PromiseResult result = PickWith(false);

    ASSERT_TRUE(result.resolved) << result.code << " " << result.message;
    ASSERT_EQ(result.value.size(), 1u);
    const json& file = result.value[0];
    // The returned name is the same text, encoded as UTF-8.
    EXPECT_EQ(file["name"], "Jos\xC3\xA9 report.pdf");
    EXPECT_EQ(file["type"], "application/pdf");
    EXPECT_EQ(file["nativeType"], "application/pdf");
    EXPECT_EQ(file["size"], 13);
    const std::string uri = file["uri"];
    EXPECT_EQ(uri.rfind("file:///", 0), 0u) << uri;
    const std::wstring copy = PathOfUri(file["uri"]);
    // Turning the copy's path back into a URI must give exactly the string returned.
    EXPECT_EQ(uri, PathToFileUri(copy));
    EXPECT_EQ(Folder(copy), ExpectedPickedFilesDir());
    EXPECT_TRUE(IsCopyName(Leaf(copy), ownName)) << WideToUtf8(copy);
    EXPECT_EQ(ReadFileBytes(copy), "%PDF-1.4 body");
    // The picked file itself is left unchanged by the copy.
    EXPECT_EQ(ReadFileBytes(picked), "%PDF-1.4 body");

    // One dialog, made on the main thread, owned by the main window, restricted to existing
    // file-system files.
    EXPECT_EQ(open->created, 1);
    // CreateInstance records its thread, so this proves the dialog was made on the thread running
    // the test.
    EXPECT_EQ(open->createdOnThread, GetCurrentThreadId());
    EXPECT_EQ(open->owner, m_owner);
    ASSERT_TRUE(open->options.has_value());
    // With options unset, GetOptions reported kInitialOptions; the module OR-ed 0x1040u onto it
    // and passed the result to SetOptions.
    EXPECT_EQ(*open->options, kInitialOptions | 0x1040u);
    // A pick must not touch the save dialog's class.
    EXPECT_EQ(save->created, 0);
}

TEST_F(DocumentPickerTest, MultiplePicksComeInTheDialogsOrder) {
    // Types follow the extension regardless of case ("a.PNG" is image/png), and a name without an
    // extension gets application/octet-stream. Sizes are 3, 1 and 6 bytes.
    open->items = {{File(L"c.txt", "ccc")}, {File(L"a.PNG", "a")}, {File(L"b", "bbbbbb")}};

    const PromiseResult result = PickWith(true);

    ASSERT_TRUE(result.resolved) << result.message;
    ASSERT_EQ(result.value.size(), 3u);
    const std::vector<std::string> names = {"c.txt", "a.PNG", "b"};
    const std::vector<std::string> types = {"text/plain", "image/png", "application/octet-stream"};
    const std::vector<int> sizes = {3, 1, 6};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(result.value[i]["name"], names[i]);
        EXPECT_EQ(result.value[i]["type"], types[i]);
        EXPECT_EQ(result.value[i]["nativeType"], types[i]);
        EXPECT_EQ(result.value[i]["size"], sizes[i]);
        EXPECT_TRUE(IsCopyName(Leaf(PathOfUri(result.value[i]["uri"])), Utf8ToWide(names[i])));
    }
    // The multi-selection call adds 0x200u on top of the single-selection bits.
    EXPECT_EQ(*open->options, kInitialOptions | 0x1040u | 0x200u);
}

TEST_F(DocumentPickerTest, PickingOneFileTwiceGivesTwoCopies) {
    const std::wstring picked = File(L"twice.bin", "same");
    open->items = {{picked}, {picked}};

    const PromiseResult result = PickWith(true);

    ASSERT_TRUE(result.resolved) << result.message;
    ASSERT_EQ(result.value.size(), 2u);
    const std::wstring first = PathOfUri(result.value[0]["uri"]);
    const std::wstring second = PathOfUri(result.value[1]["uri"]);
    // The same source picked twice still yields two distinct copy paths with identical bytes.
    EXPECT_NE(first, second);
    EXPECT_EQ(ReadFileBytes(first), "same");
    EXPECT_EQ(ReadFileBytes(second), "same");

    // A later pick of the same file makes yet another copy.
    const PromiseResult again = PickWith(false);
    ASSERT_TRUE(again.resolved);
    const std::wstring third = PathOfUri(again.value[0]["uri"]);
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
    // A later pick does not remove copies made earlier.
    EXPECT_TRUE(Exists(first));
}

TEST_F(DocumentPickerTest, ItemsWithoutFileSystemPathAreLeftOut) {
    // The middle item has no file-system path, so FakeShellItem::GetDisplayName fails for
    // SIGDN_FILESYSPATH and the module drops it without failing the pick.
    open->items = {{File(L"one.txt", "1")},
                   {L"::{031E4825-7B94-4DC3-B131-E946B44C8DD5}\\Documents.library-ms", false},
                   {File(L"two.json", "22")}};

    PromiseResult result = PickWith(true);
    ASSERT_TRUE(result.resolved) << result.message;
    ASSERT_EQ(result.value.size(), 2u);
    EXPECT_EQ(result.value[0]["name"], "one.txt");
    EXPECT_EQ(result.value[1]["name"], "two.json");
    EXPECT_EQ(result.value[1]["type"], "application/json");

    open->items = {{L"virtual", false}};
    result = PickWith(false);
    ASSERT_TRUE(result.resolved) << result.message;
    // When every chosen item is dropped, the promise still resolves, with an empty array rather
    // than a rejection.
    EXPECT_EQ(result.value, json::array());
}

TEST_F(DocumentPickerTest, FailedCopyReportsThePickedFileItself) {
    const std::wstring locked = File(L"locked.docx", "locked bytes");
    const std::wstring gone = Path(L"gone.mp3");
    const std::wstring fine = File(L"fine.txt", "ok");
    // The three items exercise an unreadable source, a missing source and a normal one in a single
    // call.
    open->items = {{locked}, {gone}, {fine}};
    // Nobody may read the file while this handle is open, so its copy fails.
    UniqueFileHandle holder(CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder);

    const PromiseResult result = PickWith(true);
    holder.Reset();

    ASSERT_TRUE(result.resolved) << result.message;
    ASSERT_EQ(result.value.size(), 3u);
    // When the copy fails, the entry points at the original path, with its real size: "locked
    // bytes" is 12 bytes.
    EXPECT_EQ(result.value[0]["uri"], PathToFileUri(locked));
    EXPECT_EQ(result.value[0]["name"], "locked.docx");
    EXPECT_EQ(result.value[0]["size"], 12);
    EXPECT_EQ(result.value[0]["type"],
              "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    // A file that vanished after the choice: no copy, and no size to report.
    EXPECT_EQ(result.value[1]["uri"], PathToFileUri(gone));
    EXPECT_EQ(result.value[1]["type"], "audio/mpeg");
    // A missing source has no size, so the key is absent rather than zero.
    EXPECT_FALSE(result.value[1].contains("size"));
    // The others are not affected.
    EXPECT_EQ(Folder(PathOfUri(result.value[2]["uri"])), ExpectedPickedFilesDir());
    EXPECT_EQ(result.value[2]["size"], 2);
}

// Names that end in '.' or ' ' (left by another program, copied from a share) are lost by plain
// paths: the copy is made through the long form, under a name without them, so that its URL leads
// to it through every module.
TEST_F(DocumentPickerTest, NamesEndingInADotOrASpaceAreCopied) {
    TrimmedNames made(m_temp.Path());
    ASSERT_TRUE(made.File(L"report.", "dotted bytes"));
    ASSERT_TRUE(made.File(L"notes ", "spaced"));
    // Windows trims a plain "report." to "report", so this file holds different bytes; expecting
    // "dotted bytes" below proves the copy read the dotted file.
    File(L"report", "what the plain path of the dotted name names");
    open->items = {{Path(L"report.")}, {Path(L"notes ")}};

    const PromiseResult result = PickWith(true);

    ASSERT_TRUE(result.resolved) << result.message;
    ASSERT_EQ(result.value.size(), 2u);
    const struct {
        const char* name;
        const wchar_t* copyNameEnd;
        std::string bytes;
    } expected[] = {{"report.", L"report", "dotted bytes"}, {"notes ", L"notes", "spaced"}};
    for (size_t i = 0; i < 2; ++i) {
        const json& file = result.value[i];
        EXPECT_EQ(file["name"], expected[i].name);
        EXPECT_EQ(file["size"], expected[i].bytes.size());
        const std::wstring copy = PathOfUri(file["uri"]);
        EXPECT_EQ(Folder(copy), ExpectedPickedFilesDir());
        EXPECT_TRUE(IsCopyName(Leaf(copy), expected[i].copyNameEnd)) << WideToUtf8(copy);
        EXPECT_EQ(ReadFileBytes(copy), expected[i].bytes);
    }
}

TEST_F(DocumentPickerTest, CopiesGoStraightUnderTheTempFolderWithoutTheKnownFolder) {
    // Makes the known-folder lookup fail, so copies must go to the fallback under the temporary
    // folder; TearDown switches it back.
    SetKnownFolderLookupFailsForTesting(true);
    open->items = {{File(L"x.gif", "GIF89a")}};

    const PromiseResult result = PickWith(false);

    ASSERT_TRUE(result.resolved) << result.message;
    const std::wstring copy = PathOfUri(result.value[0]["uri"]);
    EXPECT_EQ(Folder(copy), ExpectedFallbackPickedFilesDir());
    EXPECT_EQ(ReadFileBytes(copy), "GIF89a");
}

TEST_F(DocumentPickerTest, PickFailsWhenNeitherFolderCanBeHad) {
    SetKnownFolderLookupFailsForTesting(true);
    open->items = {{File(L"x.txt", "x")}};
    wchar_t tmp[MAX_PATH] = {};
    wchar_t temp[MAX_PATH] = {};
    // GetTempPathW consults TMP first and then TEMP, so both are pointed at a folder that does not
    // exist. The old values are saved to be put back afterwards.
    GetEnvironmentVariableW(L"TMP", tmp, MAX_PATH);
    GetEnvironmentVariableW(L"TEMP", temp, MAX_PATH);
    const std::wstring missing = Path(L"no such folder");
    SetEnvironmentVariableW(L"TMP", missing.c_str());
    SetEnvironmentVariableW(L"TEMP", missing.c_str());

    const PromiseResult result = PickWith(false);
    // An empty saved value means the variable was absent; passing nullptr deletes it again instead
    // of leaving it set to an empty string.
    SetEnvironmentVariableW(L"TMP", tmp[0] ? tmp : nullptr);
    SetEnvironmentVariableW(L"TEMP", temp[0] ? temp : nullptr);

    ASSERT_TRUE(result.settled);
    EXPECT_EQ(result.code, "EUNSPECIFIED");
    EXPECT_EQ(result.message, "PICK_FAILED");
    // The failure comes after the choice: the dialog was shown once, and the copy folder is looked
    // for only afterwards.
    EXPECT_EQ(open->shown, 1);
}

TEST_F(DocumentPickerTest, SystemShellItemsGiveTheirPaths) {
    const std::wstring picked = File(L"real item.csv", "a,b");
    // realShellItem makes the item a system shell item, so path retrieval is checked against the
    // system's own GetDisplayName.
    open->items = {{picked, true, true}};

    const PromiseResult result = PickWith(false);

    ASSERT_TRUE(result.resolved) << result.message;
    ASSERT_EQ(result.value.size(), 1u);
    EXPECT_EQ(result.value[0]["name"], "real item.csv");
    EXPECT_EQ(result.value[0]["type"], "text/csv");
    EXPECT_EQ(ReadFileBytes(PathOfUri(result.value[0]["uri"])), "a,b");
}

TEST_F(DocumentPickerTest, MultiSelectionFlagFromOptionsOfEveryType) {
    // Cancelling stops each call right after Show, after the options have been set, so each case
    // ends quickly and records its options.
    open->showResult = kCancelled;
    struct Case {
        json args;
        bool multi;
    };
    const json on = json::object({{"allowMultiSelection", true}});
    // Only an object as the first argument counts. Its value is treated as true for a non-zero
    // number (even -0.5), a non-empty object or array, and the strings shown as true; false, null,
    // 0, 0.0, "", "false", "2" and empty containers are false.
    const std::vector<Case> cases = {
        {json::array(), false},  // no options at all
        {json::array({nullptr}), false},
        {json::array({true}), false},
        {json::array({7}), false},
        {json::array({"allowMultiSelection"}), false},
        {json::array({json::array({on})}), false},  // an array is no options object
        {json::array({json::object()}), false},
        {json::array({on}), true},
        {json::array({{{"allowMultiSelection", false}}}), false},
        {json::array({{{"allowMultiSelection", nullptr}}}), false},
        {json::array({{{"allowMultiSelection", 1}}}), true},
        {json::array({{{"allowMultiSelection", 0}}}), false},
        {json::array({{{"allowMultiSelection", -0.5}}}), true},
        {json::array({{{"allowMultiSelection", 0.0}}}), false},
        {json::array({{{"allowMultiSelection", "TRUE"}}}), true},
        {json::array({{{"allowMultiSelection", "yes"}}}), true},
        {json::array({{{"allowMultiSelection", "Y"}}}), true},
        {json::array({{{"allowMultiSelection", "on"}}}), true},
        {json::array({{{"allowMultiSelection", "1"}}}), true},
        {json::array({{{"allowMultiSelection", "false"}}}), false},
        {json::array({{{"allowMultiSelection", "2"}}}), false},
        {json::array({{{"allowMultiSelection", ""}}}), false},
        {json::array({{{"allowMultiSelection", json::object()}}}), false},
        {json::array({{{"allowMultiSelection", {{"a", 1}}}}}), true},
        {json::array({{{"allowMultiSelection", json::array()}}}), false},
        {json::array({{{"allowMultiSelection", json::array({0})}}}), true},
        {json::array({{{"allowmultiselection", true}}}), false},  // keys are case-sensitive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        // Cleared each round so that has_value below proves this call set the options.
        open->options.reset();
        const PromiseResult result = Pick(c.args);
        ASSERT_TRUE(result.settled);
        EXPECT_EQ(result.code, "OPERATION_CANCELED");
        ASSERT_TRUE(open->options.has_value());
        EXPECT_EQ(*open->options, kInitialOptions | 0x1040u | (c.multi ? 0x200u : 0u));
    }
}

TEST_F(DocumentPickerTest, CancelledPickRejectsWithItsOwnCode) {
    open->showResult = kCancelled;
    // The item is never read, because Show already reported cancellation.
    open->items = {{File(L"never.txt", "n")}};

    const PromiseResult result = PickWith(true);

    ASSERT_TRUE(result.settled);
    EXPECT_FALSE(result.resolved);
    EXPECT_EQ(result.code, "OPERATION_CANCELED");
    EXPECT_EQ(result.message, "User canceled document picker");
    // A cancelled pick carries an empty userInfo object, not a missing one.
    EXPECT_EQ(result.userInfo, json::object());
}

TEST_F(DocumentPickerTest, PickFailsAtEachDialogStep) {
    struct Case {
        const char* step;
        // Pointer to the DialogScript field this case makes fail, applied to the shared script
        // below.
        HRESULT DialogScript::*knob;
        HRESULT value;
        const char* message;
        int shown;
    };
    const std::vector<Case> cases = {
        {"create", &DialogScript::createResult, REGDB_E_CLASSNOTREG, "UNABLE_TO_OPEN_FILE_TYPE", 0},
        {"create", &DialogScript::createResult, E_OUTOFMEMORY, "UNABLE_TO_OPEN_FILE_TYPE", 0},
        {"GetOptions", &DialogScript::getOptionsResult, E_FAIL, "PICK_FAILED", 0},
        {"SetOptions", &DialogScript::setOptionsResult, E_INVALIDARG, "PICK_FAILED", 0},
        {"Show", &DialogScript::showResult, E_FAIL, "PICK_FAILED", 1},
        {"Show", &DialogScript::showResult, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "PICK_FAILED",
         1},
        {"GetResults", &DialogScript::getResultsResult, E_UNEXPECTED, "PICK_FAILED", 1},
    };
    const std::wstring picked = File(L"f.txt", "f");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        *open = DialogScript{};
        open->items = {{picked}};
        (*open).*c.knob = c.value;

        const PromiseResult result = PickWith(false);

        ASSERT_TRUE(result.settled);
        EXPECT_FALSE(result.resolved);
        EXPECT_EQ(result.code, "EUNSPECIFIED");
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(open->shown, c.shown);
    }
}

TEST_F(DocumentPickerTest, WithoutUiDispatcherThePromiseIsDestroyed) {
    // A runtime without the UI dispatcher cannot send work to the main thread.
    TestRuntime::Options options;
    options.useUIDispatcher = false;
    TestRuntime headless(options);
    open->items = {{File(L"f.txt", "f")}};
    save->items = {{Path(L"out.txt")}};

    const PromiseResult picked =
        headless.CallPromise("RNWinDocumentPicker", "pick", json::array({json::object()}));
    const PromiseResult saved =
        headless.CallPromise("RNWinDocumentPicker", "saveDocuments",
                             json::array({{{"sourceUris", {PathToFileUri(Path(L"f.txt"))}}}}));

    for (const PromiseResult& result : {picked, saved}) {
        ASSERT_TRUE(result.settled);
        EXPECT_FALSE(result.resolved);
        EXPECT_EQ(result.code, "EUNSPECIFIED");
        // Both calls reject with "Promise destroyed.", and neither dialog is created nor any file
        // written.
        EXPECT_EQ(result.message, "Promise destroyed.");
    }
    EXPECT_EQ(open->created, 0);
    EXPECT_EQ(save->created, 0);
    EXPECT_FALSE(Exists(Path(L"out.txt")));
}

// A main thread that cannot take the work (its dispatcher's thread is gone) is a failure of the
// call, not a promise left to be destroyed: no dialog is made and no file written.
TEST_F(DocumentPickerTest, AMainThreadThatRefusesTheWorkFailsTheCall) {
    // Both calls settle with their own failure messages, PICK_FAILED and SAVE_FAILED.
    const auto refusing = RuntimeOfAnEndedThread();
    open->items = {{File(L"f.txt", "f")}};
    save->items = {{Path(L"out.txt")}};

    const PromiseResult picked =
        refusing->CallPromise("RNWinDocumentPicker", "pick", json::array({json::object()}));
    const PromiseResult saved =
        refusing->CallPromise("RNWinDocumentPicker", "saveDocuments",
                              json::array({{{"sourceUris", {PathToFileUri(Path(L"f.txt"))}}}}));

    EXPECT_FALSE(picked.resolved);
    EXPECT_EQ(picked.message, "PICK_FAILED");
    EXPECT_FALSE(saved.resolved);
    EXPECT_EQ(saved.message, "SAVE_FAILED");
    EXPECT_EQ(open->created, 0);
    EXPECT_EQ(save->created, 0);
    EXPECT_FALSE(Exists(Path(L"out.txt")));
}

// ---- saveDocuments ----

TEST_F(DocumentPickerTest, SaveWithoutSourceOnlyReportsTheChoice) {
    const std::wstring chosen = Path(L"chosen name.txt");
    // No source is given, so the chosen path is only reported back and never written.
    save->items = {{chosen}};

    const PromiseResult result = Save(json::array({json::object()}));

    ASSERT_TRUE(result.resolved) << result.message;
    EXPECT_EQ(result.value, json::array({PathToFileUri(chosen)}));
    EXPECT_FALSE(Exists(chosen));
    // With no source and no fileName, SetFileName is never called.
    EXPECT_FALSE(save->fileName.has_value());
    EXPECT_EQ(save->owner, m_owner);
    EXPECT_EQ(save->createdOnThread, GetCurrentThreadId());
    // Save calls SetOptions at no point, so options stay empty.
    EXPECT_FALSE(save->options.has_value());  // the system's options are left alone
    EXPECT_EQ(open->created, 0);
}

TEST_F(DocumentPickerTest, SaveCopiesAFileUrlSourceWithEscapedSpaces) {
    const std::wstring source = File(L"a b.txt", "source bytes");
    // The target already exists with longer contents; reading back exactly "source bytes" proves
    // it was replaced as a whole, not overwritten in part.
    const std::wstring chosen = File(L"target.txt", "older and longer target bytes");
    const std::string sourceUri = PathToFileUri(source);
    // Confirms the source URI really carries the escaped space this test is about.
    ASSERT_NE(sourceUri.find("a%20b.txt"), std::string::npos) << sourceUri;
    save->items = {{chosen}};

    const PromiseResult result = Save(json::array({{{"sourceUris", {sourceUri}}}}));

    ASSERT_TRUE(result.resolved) << result.message;
    EXPECT_EQ(result.value, json::array({PathToFileUri(chosen)}));
    // The suggested name is the decoded last part of the source URI.
    EXPECT_EQ(save->fileName, L"a b.txt");
    EXPECT_EQ(ReadFileBytes(chosen), "source bytes");
    EXPECT_EQ(ReadFileBytes(source), "source bytes");
}

TEST_F(DocumentPickerTest, SaveTakesAPlainPathAndAChosenPlaceThatDoesNotExistYet) {
    // The length is given so the embedded NUL is kept: the string is 3 bytes.
    const std::wstring source = File(L"plain.bin", std::string("\0\x01\xFF", 3));
    const std::wstring chosen = Path(L"new \u00e9l\u00e8ve.bin");
    save->items = {{chosen, true, true}};  // a system shell item, as the real dialog returns
    // With no main window the dialog gets a null owner, and saving still works.
    MainWindowHandle = nullptr;

    const PromiseResult result =
        Save(json::array({{{"sourceUris", {WideToUtf8(source)}}, {"fileName", "given.bin"}}}));

    ASSERT_TRUE(result.resolved) << result.message;
    EXPECT_EQ(result.value, json::array({PathToFileUri(chosen)}));
    EXPECT_EQ(save->fileName, L"given.bin");
    EXPECT_EQ(save->owner, nullptr);
    EXPECT_EQ(ReadFileBytes(chosen), std::string("\0\x01\xFF", 3));
}

TEST_F(DocumentPickerTest, SaveFromMissingSourceFailsAfterTheChoice) {
    const std::wstring chosen = Path(L"out.txt");
    save->items = {{chosen}};

    const PromiseResult result =
        Save(json::array({{{"sourceUris", {PathToFileUri(Path(L"missing.txt"))}}}}));

    ASSERT_TRUE(result.settled);
    EXPECT_FALSE(result.resolved);
    EXPECT_EQ(result.code, "EUNSPECIFIED");
    EXPECT_EQ(result.message, "SAVE_FAILED");
    // The dialog was shown and named after the missing source; the failure comes only when the
    // copy is made.
    EXPECT_EQ(save->shown, 1);
    EXPECT_EQ(save->fileName, L"missing.txt");
    EXPECT_FALSE(Exists(chosen));
}

// A source whose text holds a NUL would be read by the system only up to it, and a device name
// names no file: either would copy something other than what JavaScript named.
TEST_F(DocumentPickerTest, SaveFromASourceThatNamesNoFileFails) {
    const std::wstring real = File(L"real.txt", "not to be copied");
    const std::string realUtf8 = WideToUtf8(real);
    const std::string realUri = PathToFileUri(real);
    // std::string("\0.png", 5) keeps the NUL inside the text; a plain literal would end before it.
    const struct {
        const char* what;
        std::string source;
    } cases[] = {
        {"NUL in a path", realUtf8 + std::string("\0.png", 5)},
        {"escaped NUL in a file URL", realUri + "%00.png"},
        {"device name", WideToUtf8(Path(L"nul"))},
        {"device name with an extension", WideToUtf8(Path(L"CON.txt"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring chosen = Path(L"out.txt");
        *save = DialogScript{};
        save->items = {{chosen}};

        const PromiseResult result = Save(json::array({{{"sourceUris", {c.source}}}}));

        ASSERT_TRUE(result.settled);
        EXPECT_EQ(result.message, "SAVE_FAILED");
        // Each case is rejected only after the choice has been made.
        EXPECT_EQ(save->shown, 1);
        EXPECT_FALSE(Exists(chosen));
    }
}

TEST_F(DocumentPickerTest, SavingAFileOntoItselfKeepsIt) {
    const std::wstring source = File(L"self.txt", "precious");
    // The chosen target is the source file itself.
    save->items = {{source}};

    const PromiseResult result = Save(json::array({{{"sourceUris", {PathToFileUri(source)}}}}));

    // The copy cannot open its target while reading the same file: the save fails, and the file
    // must not have been truncated on the way.
    ASSERT_TRUE(result.settled);
    EXPECT_EQ(result.message, "SAVE_FAILED");
    EXPECT_EQ(ReadFileBytes(source), "precious");
}

TEST_F(DocumentPickerTest, SuggestedNameFromOptionsOfEveryType) {
    save->showResult = kCancelled;
    // This source need not exist, because Show is cancelled before any file is read.
    const std::string source = "file:///C:/tmp/a%20b.txt";
    struct Case {
        json args;
        std::optional<std::wstring> suggested;
    };
    // fileName is used only when it is a non-empty string. Otherwise the name is taken from the
    // first element of an array sourceUris: percent-escapes decoded, forward slashes treated as
    // separators, null, numbers and booleans turned into their text, and an object or a trailing
    // slash giving no name.
    const std::vector<Case> cases = {
        {json::array(), std::nullopt},
        {json::array({nullptr}), std::nullopt},
        {json::array({"fileName"}), std::nullopt},
        {json::array({3}), std::nullopt},
        {json::array({json::array({{{"fileName", "x.pdf"}}})}), std::nullopt},
        {json::array({json::object()}), std::nullopt},
        {json::array({{{"fileName", "x.pdf"}}}), L"x.pdf"},
        {json::array({{{"fileName", "x.pdf"}, {"sourceUris", {source}}}}), L"x.pdf"},
        {json::array({{{"fileName", "Jos\xC3\xA9.pdf"}}}), L"Jos\u00e9.pdf"},
        {json::array({{{"sourceUris", {source}}}}), L"a b.txt"},
        {json::array({{{"fileName", ""}, {"sourceUris", {source}}}}), L"a b.txt"},
        {json::array({{{"fileName", 5}, {"sourceUris", {source}}}}), L"a b.txt"},
        {json::array({{{"fileName", nullptr}, {"sourceUris", {source}}}}), L"a b.txt"},
        {json::array({{{"fileName", true}, {"sourceUris", {source}}}}), L"a b.txt"},
        {json::array({{{"fileName", {"n.txt"}}, {"sourceUris", {source}}}}), L"a b.txt"},
        {json::array({{{"fileName", {{"n", "n.txt"}}}, {"sourceUris", {source}}}}), L"a b.txt"},
        {json::array({{{"sourceUris", source}}}), std::nullopt},  // a string is no array
        {json::array({{{"sourceUris", json::array()}}}), std::nullopt},
        {json::array({{{"sourceUris", {"C:\\plain\\p.txt", "file:///C:/second.txt"}}}}), L"p.txt"},
        {json::array({{{"sourceUris", {"file:///C:/d/Jos%C3%A9.txt"}}}}), L"Jos\u00e9.txt"},
        {json::array({{{"sourceUris", {"C:/fwd/slash.txt"}}}}), L"slash.txt"},
        {json::array({{{"sourceUris", {"file:///C:/dir/"}}}}), std::nullopt},
        {json::array({{{"sourceUris", {nullptr}}}}), L"null"},
        {json::array({{{"sourceUris", {12}}}}), L"12"},
        {json::array({{{"sourceUris", {1.5}}}}), L"1.5"},
        {json::array({{{"sourceUris", {false}}}}), L"false"},
        {json::array({{{"sourceUris", {json::object()}}}}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        // Cleared each round, so an empty result proves SetFileName was not called for this case.
        save->fileName.reset();
        const PromiseResult result = Save(c.args);
        ASSERT_TRUE(result.settled);
        EXPECT_EQ(result.code, "OPERATION_CANCELED");
        EXPECT_EQ(save->fileName, c.suggested);
    }
}

TEST_F(DocumentPickerTest, CancelledSaveRejectsWithItsOwnCodeAndWritesNothing) {
    const std::wstring source = File(L"s.txt", "s");
    const std::wstring chosen = Path(L"never.txt");
    save->items = {{chosen}};
    save->showResult = kCancelled;

    const PromiseResult result = Save(json::array({{{"sourceUris", {PathToFileUri(source)}}}}));

    ASSERT_TRUE(result.settled);
    EXPECT_FALSE(result.resolved);
    EXPECT_EQ(result.code, "OPERATION_CANCELED");
    EXPECT_EQ(result.message, "User canceled save");
    EXPECT_EQ(result.userInfo, json::object());
    // Cancelling after the choice writes nothing to the chosen path.
    EXPECT_FALSE(Exists(chosen));
}

TEST_F(DocumentPickerTest, SaveFailsAtEachDialogStep) {
    struct Case {
        const char* step;
        HRESULT DialogScript::*knob;
        HRESULT value;
        bool hasPath;
        int shown;
    };
    const std::vector<Case> cases = {
        {"create", &DialogScript::createResult, REGDB_E_CLASSNOTREG, true, 0},
        {"SetFileName", &DialogScript::setFileNameResult, E_INVALIDARG, true, 0},
        {"Show", &DialogScript::showResult, E_FAIL, true, 1},
        {"GetResult", &DialogScript::getResultsResult, E_FAIL, true, 1},
        {"GetDisplayName", nullptr, S_OK, false, 1},
    };
    const std::wstring source = File(L"s.txt", "s");
    const std::wstring chosen = Path(L"never.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        *save = DialogScript{};
        save->items = {{chosen, c.hasPath}};
        // A null knob leaves the script at its defaults.
        if (c.knob) (*save).*c.knob = c.value;

        const PromiseResult result = Save(json::array({{{"sourceUris", {PathToFileUri(source)}}}}));

        ASSERT_TRUE(result.settled);
        EXPECT_FALSE(result.resolved);
        EXPECT_EQ(result.code, "EUNSPECIFIED");
        EXPECT_EQ(result.message, "SAVE_FAILED");
        EXPECT_EQ(save->shown, c.shown);
        EXPECT_FALSE(Exists(chosen));
    }
}

}  // namespace
}  // namespace HalvotraWindows::Testing
