// The file drop target and the RNWinDragDrop module: drags driven through IDropTarget with data
// objects of our own, and once through a real OLE drag loop onto a registered window.
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>
#include <winioctl.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Handles.h"
#include "common/Text.h"
#include "host/CompReactPackageProvider.h"
#include "host/FileDropTarget.h"
#include "testkit/FileListData.h"
#include "testkit/GlobalBlock.h"
#include "tests/storage/TrimmedNames.h"
#include "testkit/FileBytes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestWindow.h"
#include "testkit/TestRuntime.h"

namespace HalvotraWindows {
namespace {

using Microsoft::WRL::ComPtr;
using Testing::EmittedEvent;
using Testing::json;
using Testing::MakeFileList;
using Testing::PumpUntil;
using Testing::TestDataObject;
using Testing::TestRuntime;

ComPtr<FileDropTarget> NewTarget() {
    return MakeComObject<FileDropTarget>();
}

constexpr POINTL kPoint{10, 10};
constexpr DWORD kAllEffects = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;

// A runtime whose RNWinDragDrop module has been created and initialised.
struct DragDropRuntime {
    TestRuntime rt;
    DragDropRuntime() { rt.Call("RNWinDragDrop", "addListener", json::array({"fileDrop"})); }
};

json DragStateEvent(bool over) {
    return json{{"over", over}};
}

std::vector<std::pair<std::string, json>> EventsOf(const TestRuntime& rt) {
    std::vector<std::pair<std::string, json>> events;
    for (const EmittedEvent& event : rt.Events()) {
        EXPECT_EQ(event.emitter, "RCTDeviceEventEmitter");
        events.emplace_back(event.name, event.argument);
    }
    return events;
}

// A file of that many bytes in the folder.
std::wstring FileIn(const Testing::TempFolder& temp, const std::wstring& name, size_t bytes) {
    const std::wstring path = temp / name;
    Testing::WriteFileBytes(path, std::string(bytes, 'x'));
    return path;
}

// Dropped paths and names reach JavaScript through the common converter.
TEST(DropPathText, ConvertsPathsAndReplacesBrokenSurrogates) {
    EXPECT_EQ(WideToUtf8(L""), "");
    EXPECT_EQ(WideToUtf8(L"C:\\plain.txt"), "C:\\plain.txt");
    EXPECT_EQ(WideToUtf8(L"C:\\Gr\u00FC\u00DFe\\\u65E5\u672C\U0001F600.txt"),
              "C:\\Gr\xC3\xBC\xC3\x9F"
              "e\\\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80.txt");
    EXPECT_EQ(WideToUtf8(std::wstring(L"a") + wchar_t(0xD800) + L"b"),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(FileDropTarget, FileDragEnteringAndLeavingReportsOverThenNotOver) {
    DragDropRuntime js;
    auto target = NewTarget();
    auto data = AdoptComReference(TestDataObject::FilesAt({L"C:\\a.txt", L"C:\\b.txt"}));

    DWORD effect = kAllEffects;
    EXPECT_EQ(target->DragEnter(data.Get(), MK_LBUTTON, kPoint, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));
    effect = DROPEFFECT_MOVE;
    EXPECT_EQ(target->DragOver(MK_LBUTTON, kPoint, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));
    EXPECT_EQ(target->DragLeave(), S_OK);
    // A second leave has nothing left to report.
    EXPECT_EQ(target->DragLeave(), S_OK);

    const std::vector<std::pair<std::string, json>> expected = {
        {"dragState", DragStateEvent(true)}, {"dragState", DragStateEvent(false)}};
    EXPECT_EQ(EventsOf(js.rt), expected);
    EXPECT_EQ(data->getDataCalls, 0) << "entering only asks whether a file list is offered";
}

TEST(FileDropTarget, TextOnlyDragIsRefusedSilently) {
    DragDropRuntime js;
    auto target = NewTarget();
    auto data = AdoptComReference(TestDataObject::TextOnly());

    DWORD effect = kAllEffects;
    EXPECT_EQ(target->DragEnter(data.Get(), MK_LBUTTON, kPoint, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
    effect = kAllEffects;
    EXPECT_EQ(target->DragOver(MK_LBUTTON, kPoint, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
    EXPECT_EQ(target->DragLeave(), S_OK);

    EXPECT_EQ(target->DragEnter(data.Get(), MK_LBUTTON, kPoint, &effect), S_OK);
    effect = kAllEffects;
    EXPECT_EQ(target->Drop(data.Get(), 0, kPoint, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
    EXPECT_TRUE(js.rt.Events().empty());
}

TEST(FileDropTarget, NullDataObjectAndNullEffectPointersAreHarmless) {
    DragDropRuntime js;
    auto target = NewTarget();
    DWORD effect = kAllEffects;
    EXPECT_EQ(target->DragEnter(nullptr, 0, kPoint, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
    EXPECT_EQ(target->DragOver(0, kPoint, nullptr), S_OK);
    EXPECT_EQ(target->Drop(nullptr, 0, kPoint, nullptr), S_OK);
    EXPECT_TRUE(js.rt.Events().empty());

    // An accepted drag whose drop comes without data still reports that it is over.
    auto data = AdoptComReference(TestDataObject::FilesAt({L"C:\\a.txt"}));
    EXPECT_EQ(target->DragEnter(data.Get(), 0, kPoint, nullptr), S_OK);
    EXPECT_EQ(target->Drop(nullptr, 0, kPoint, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
    const std::vector<std::pair<std::string, json>> expected = {
        {"dragState", DragStateEvent(true)}, {"dragState", DragStateEvent(false)}};
    EXPECT_EQ(EventsOf(js.rt), expected);
}

TEST(FileDropTarget, DropReportsEntriesInOrderAfterTheDragEnds) {
    DragDropRuntime js;
    Testing::TempFolder temp;
    const std::wstring file = FileIn(temp, L"notes \u00E9t\u00E9 \u65E5\u672C.txt", 1234);
    const std::wstring folder = temp / L"Pictures";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring emptyFile = FileIn(temp, L"empty.bin", 0);
    const std::wstring missing = temp.Path() + L"\\gone.txt";
    const std::wstring trailing = temp.Path() + L"\\";
    const std::wstring bare = L"no-separator-here.txt";

    auto target = NewTarget();
    auto data = AdoptComReference(
        TestDataObject::FilesAt({file, folder, emptyFile, missing, trailing, bare}));
    DWORD effect = kAllEffects;
    ASSERT_EQ(target->DragEnter(data.Get(), MK_LBUTTON, kPoint, &effect), S_OK);
    effect = kAllEffects;
    EXPECT_EQ(target->Drop(data.Get(), 0, kPoint, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));

    auto entry = [](const std::wstring& path, const std::string& name, double size, bool dir) {
        return json{
            {"path", WideToUtf8(path)}, {"name", name}, {"size", size}, {"isDirectory", dir}};
    };
    const json entries = json::array({
        entry(file, "notes \xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt", 1234, false),
        entry(folder, "Pictures", 0, true),
        entry(emptyFile, "empty.bin", 0, false),
        entry(missing, "gone.txt", 0, false),
        entry(trailing, "", 0, true),
        entry(bare, "no-separator-here.txt", 0, false),
    });
    const std::vector<std::pair<std::string, json>> expected = {
        {"dragState", DragStateEvent(true)},
        {"dragState", DragStateEvent(false)},
        {"fileDrop", entries},
    };
    EXPECT_EQ(EventsOf(js.rt), expected);
}

// Names that end in '.' or ' ' (left by another program, copied from a share) are lost by plain
// paths, which would name another file or none: their size and kind are those of the entries
// themselves.
TEST(FileDropTarget, NamesEndingInADotOrASpaceReportTheirOwnSizeAndKind) {
    DragDropRuntime js;
    Testing::TempFolder temp;
    Testing::TrimmedNames made(temp.Path());
    ASSERT_TRUE(made.File(L"dot.", std::string(3, 'x')));
    ASSERT_TRUE(made.File(L"space ", std::string(5, 'x')));
    ASSERT_TRUE(made.Folder(L"folder. "));
    ASSERT_TRUE(made.File(L"folder. \\inner..", std::string(7, 'x')));
    // What the plain path of "dot." names.
    ASSERT_TRUE(Testing::WriteFileBytes(temp / L"dot", std::string(11, 'y')));
    const std::vector<std::wstring> paths = {temp / L"dot.", temp / L"space ", temp / L"folder. ",
                                             temp / L"folder. \\inner.."};

    auto target = NewTarget();
    auto data = AdoptComReference(TestDataObject::FilesAt(paths));
    DWORD effect = kAllEffects;
    EXPECT_EQ(target->Drop(data.Get(), 0, kPoint, &effect), S_OK);

    auto entry = [](const std::wstring& path, const std::string& name, double size, bool dir) {
        return json{
            {"path", WideToUtf8(path)}, {"name", name}, {"size", size}, {"isDirectory", dir}};
    };
    const json entries = json::array({
        entry(paths[0], "dot.", 3, false),
        entry(paths[1], "space ", 5, false),
        entry(paths[2], "folder. ", 0, true),
        entry(paths[3], "inner..", 7, false),
    });
    const std::vector<std::pair<std::string, json>> expected = {{"fileDrop", entries}};
    EXPECT_EQ(EventsOf(js.rt), expected);
}

TEST(FileDropTarget, DropWithoutEnteringReportsOnlyTheFiles) {
    DragDropRuntime js;
    auto target = NewTarget();
    auto data = AdoptComReference(TestDataObject::FilesAt({L"C:\\does-not-exist.txt"}));
    DWORD effect = DROPEFFECT_NONE;
    EXPECT_EQ(target->Drop(data.Get(), 0, kPoint, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));
    const auto events = EventsOf(js.rt);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "fileDrop");
    EXPECT_EQ(events[0].second[0]["path"], "C:\\does-not-exist.txt");
}

HGLOBAL RawBlock(const std::string& bytes) {
    return Testing::GlobalBlockOf(bytes);
}

std::string Header(DWORD pFiles, BOOL wide) {
    DROPFILES header{};
    header.pFiles = pFiles;
    header.fWide = wide;
    return std::string(reinterpret_cast<const char*>(&header), sizeof(header));
}

// Each drop offers a file list that yields no path: the drag ends, and nothing is dropped.
TEST(FileDropTarget, DropsWithoutReadablePathsEndWithoutFileDrop) {
    using M = TestDataObject::Misbehaviour;
    const std::string wideEnd("\0\0", 2);
    const struct {
        const char* what;
        HGLOBAL block;
        M misbehaviour;
    } cases[] = {
        {"empty list", MakeFileList({}), M::None},
        {"data refused", MakeFileList({L"C:\\a.txt"}), M::GetDataFails},
        {"medium of another type", MakeFileList({L"C:\\a.txt"}), M::AnswersWithStream},
        {"block shorter than its header", RawBlock("abc"), M::None},
        {"list starts past the block", RawBlock(Header(4096, TRUE) + wideEnd), M::None},
        {"list without its closing entry",
         RawBlock(Header(sizeof(DROPFILES), TRUE) + std::string("C\0:\0\\\0", 6)), M::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DragDropRuntime js;
        auto target = NewTarget();
        auto data = AdoptComReference(TestDataObject::Files(c.block, c.misbehaviour));
        DWORD effect = kAllEffects;
        ASSERT_EQ(target->DragEnter(data.Get(), MK_LBUTTON, kPoint, &effect), S_OK);
        EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));
        effect = kAllEffects;
        EXPECT_EQ(target->Drop(data.Get(), 0, kPoint, &effect), S_OK);
        EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
        EXPECT_GE(data->getDataCalls, 1);
        const std::vector<std::pair<std::string, json>> expected = {
            {"dragState", DragStateEvent(true)}, {"dragState", DragStateEvent(false)}};
        EXPECT_EQ(EventsOf(js.rt), expected);
    }
}

TEST(FileDropTarget, AnsiFileListIsRead) {
    DragDropRuntime js;
    auto target = NewTarget();
    const std::string list("C:\\one.txt\0D:\\two\0\0", 20);
    auto data =
        AdoptComReference(TestDataObject::Files(RawBlock(Header(sizeof(DROPFILES), FALSE) + list)));
    DWORD effect = DROPEFFECT_NONE;
    EXPECT_EQ(target->Drop(data.Get(), 0, kPoint, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));
    ASSERT_EQ(js.rt.Events().size(), 1u);
    const json entries = js.rt.Events()[0].argument;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["path"], "C:\\one.txt");
    EXPECT_EQ(entries[1]["name"], "two");
}

// The list is read in one pass of our own instead of DragQueryFileW per index; what JavaScript
// receives must be exactly what the system's reader gives, for wide and ANSI lists alike.
TEST(FileDropTarget, LargeListsGiveThePathsTheSystemReaderGives) {
    std::wstring wide;
    std::string narrow;
    for (int i = 0; i < 5000; ++i) {
        const std::wstring index = std::to_wstring(i);
        wide += L"C:\\dir " + index + (i % 3 ? L"\\f\u00e9\U0001F600.txt" : L"\\plain") + L'\0';
        narrow += "D:\\x" + std::to_string(i) + (i % 2 ? "\xe9\xfc.bin" : "") + '\0';
    }
    wide += L'\0';
    narrow += '\0';
    const std::string wideBytes(reinterpret_cast<const char*>(wide.data()),
                                wide.size() * sizeof(wchar_t));
    for (const std::string& block :
         {Header(sizeof(DROPFILES), TRUE) + wideBytes, Header(sizeof(DROPFILES), FALSE) + narrow}) {
        HGLOBAL memory = RawBlock(block);
        std::vector<std::string> expected;
        const auto drop = static_cast<HDROP>(memory);
        const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        ASSERT_EQ(count, 5000u);
        for (UINT index = 0; index < count; ++index) {
            std::wstring path(DragQueryFileW(drop, index, nullptr, 0) + 1, L'\0');
            path.resize(DragQueryFileW(drop, index, path.data(), static_cast<UINT>(path.size())));
            expected.push_back(WideToUtf8(path));
        }

        DragDropRuntime js;
        auto target = NewTarget();
        auto data = AdoptComReference(TestDataObject::Files(memory));
        DWORD effect = DROPEFFECT_NONE;
        EXPECT_EQ(target->Drop(data.Get(), 0, kPoint, &effect), S_OK);
        ASSERT_EQ(js.rt.Events().size(), 1u);
        const json entries = js.rt.Events()[0].argument;
        ASSERT_EQ(entries.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(entries[i]["path"], expected[i]) << i;
        }
    }
}

TEST(FileDropTarget, FileLargerThanFourGibibytesReportsItsWholeSize) {
    Testing::TempFolder temp;
    const std::wstring path = temp / L"big.bin";
    constexpr LONGLONG kSize = 5LL << 30;
    {
        const UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                                nullptr));
        ASSERT_TRUE(file);
        // Sparse, so that the size costs no disk space where the file system needs asking.
        DWORD returned = 0;
        DeviceIoControl(file.Get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
        LARGE_INTEGER end;
        end.QuadPart = kSize;
        ASSERT_TRUE(SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(file.Get()));
    }

    DragDropRuntime js;
    auto target = NewTarget();
    auto data = AdoptComReference(TestDataObject::FilesAt({path}));
    DWORD effect = DROPEFFECT_NONE;
    EXPECT_EQ(target->Drop(data.Get(), 0, kPoint, &effect), S_OK);
    const auto events = EventsOf(js.rt);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second[0]["size"], json(5368709120.0));
    EXPECT_EQ(events[0].second[0]["isDirectory"], false);
}

TEST(RNWinDragDrop, DropBeforeAnyModuleIsAcceptedButReachesNoOne) {
    ASSERT_FALSE(CopyFileDropSink());
    ASSERT_FALSE(CopyDragStateSink());
    TestRuntime rt;  // the module is created only by a call
    auto target = NewTarget();
    auto data = AdoptComReference(TestDataObject::FilesAt({L"C:\\a.txt"}));
    DWORD effect = DROPEFFECT_NONE;
    EXPECT_EQ(target->DragEnter(data.Get(), 0, kPoint, &effect), S_OK);
    EXPECT_EQ(target->Drop(data.Get(), 0, kPoint, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));
    EXPECT_TRUE(rt.Events().empty());
}

TEST(RNWinDragDrop, ListenerMethodsDoNothing) {
    DragDropRuntime js;
    js.rt.Call("RNWinDragDrop", "addListener", json::array({"dragState"}));
    js.rt.Call("RNWinDragDrop", "removeListeners", json::array({2}));
    js.rt.Call("RNWinDragDrop", "removeListeners", json::array({"not a number", {1, 2}}));
    js.rt.Call("RNWinDragDrop", "addListener", json::array());
    EXPECT_TRUE(js.rt.Events().empty());
    EXPECT_TRUE(CopyFileDropSink());
}

TEST(RNWinDragDrop, LastInitialisedModuleKeepsTheSinks) {
    DragDropRuntime first;
    DragDropRuntime second;
    // The first module object goes away after the second took over: the sinks stay the second's.
    first.rt.DestroyModule("RNWinDragDrop");
    EmitDragState(true);
    EXPECT_TRUE(first.rt.Events().empty());
    ASSERT_EQ(second.rt.Events().size(), 1u);
    EXPECT_EQ(second.rt.Events()[0].argument, DragStateEvent(true));

    // Destroying the module that owns them empties them.
    second.rt.DestroyModule("RNWinDragDrop");
    EXPECT_FALSE(CopyFileDropSink());
    EXPECT_FALSE(CopyDragStateSink());
    EmitDragState(false);
    EmitFileDrop({L"C:\\a.txt"});
    EXPECT_EQ(second.rt.Events().size(), 1u);

    // A new module object of the same runtime installs itself again.
    second.rt.Call("RNWinDragDrop", "addListener", json::array({"fileDrop"}));
    EmitFileDrop({L"C:\\b.txt"});
    ASSERT_EQ(second.rt.Events().size(), 2u);
    EXPECT_EQ(second.rt.Events()[1].name, "fileDrop");
}

TEST(RNWinDragDrop, SinkCopiedBeforeTheModuleIsDestroyedReachesNothing) {
    DragDropRuntime js;
    const FileDropSink fileSink = CopyFileDropSink();
    const DragStateSink stateSink = CopyDragStateSink();
    ASSERT_TRUE(fileSink);
    ASSERT_TRUE(stateSink);
    stateSink(true);
    ASSERT_EQ(js.rt.Events().size(), 1u);

    js.rt.DestroyModule("RNWinDragDrop");
    // Reuse freed blocks of about the module's size with garbage, so that a call reaching the
    // destroyed object crashes instead of reading stale but intact fields.
    std::vector<std::unique_ptr<unsigned char[]>> garbage;
    for (size_t size = sizeof(RNWinDragDrop); size <= sizeof(RNWinDragDrop) + 128; size += 8) {
        for (int i = 0; i < 64; ++i) {
            garbage.emplace_back(new unsigned char[size]);
            memset(garbage.back().get(), 0xA5, size);
        }
    }
    DragDropRuntime other;
    stateSink(false);
    Microsoft::ReactNative::JSValueArray entries;
    entries.push_back(Microsoft::ReactNative::JSValueObject{{"path", "C:\\late.txt"}});
    fileSink(std::move(entries));
    EXPECT_EQ(js.rt.Events().size(), 1u);
    EXPECT_TRUE(other.rt.Events().empty());
}

// A runtime that fails every emission (a runtime being torn down) must not take the process
// with it: the drag and the drop end as usual and the events are lost.
TEST(RNWinDragDrop, ARuntimeThatFailsToEmitLosesTheEventsButNotTheProcess) {
    using namespace Microsoft::ReactNative;
    auto emissions = std::make_shared<std::atomic<int>>(0);
    ReactInstanceOptions options;
    options.PackageProviders = {std::make_shared<CompReactPackageProvider>()};
    options.EventHandler = [emissions](const std::wstring&, const std::wstring&, const JSValue&) {
        ++*emissions;
        throw std::runtime_error("the runtime is gone");
    };
    const auto failing = ReactInstance::Create(std::move(options));
    const auto created = std::make_shared<std::atomic<bool>>(false);
    failing->CallMethod(L"RNWinDragDrop", L"addListener", {JSValue("fileDrop")},
                        [created](MethodResult) { *created = true; });
    ASSERT_TRUE(PumpUntil([&] { return created->load(); }));

    auto target = NewTarget();
    auto data = AdoptComReference(TestDataObject::FilesAt({L"C:\\a.txt"}));
    DWORD effect = kAllEffects;
    EXPECT_EQ(target->DragEnter(data.Get(), MK_LBUTTON, kPoint, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));
    effect = kAllEffects;
    EXPECT_EQ(target->Drop(data.Get(), 0, kPoint, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));
    // Entering, leaving and the drop itself were each tried.
    EXPECT_EQ(emissions->load(), 3);

    // The events are as good as before for the next module object.
    DragDropRuntime js;
    EXPECT_EQ(target->Drop(data.Get(), 0, kPoint, &effect), S_OK);
    ASSERT_EQ(js.rt.Events().size(), 1u);
    EXPECT_EQ(js.rt.Events()[0].name, "fileDrop");
}

// A drag source that lets the pointer rest over the target for a few rounds, then drops.
class TestDropSource final : public ComObject<IDropSource> {
public:
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD) override {
        if (escape) return DRAGDROP_S_CANCEL;
        return ++m_rounds < 6 ? S_OK : DRAGDROP_S_DROP;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD effect) override {
        lastFeedback = effect;
        return DRAGDROP_S_USEDEFAULTCURSORS;
    }

    // The effect the cursor was last asked to show.
    DWORD lastFeedback = 0xFFFFFFFF;

private:
    int m_rounds = 0;
};

HWND CreateDropWindow() {
    return Testing::CreateTestWindow(L"HalvotraDropTestWindow", DefWindowProcW, WS_EX_TOPMOST,
                                     WS_POPUP | WS_VISIBLE, 100, 100, 300, 300, L"drop");
}

TEST(RegisterFileDropTarget, RegistersOnceAndReceivesARealDrag) {
    HWND window = CreateDropWindow();
    ASSERT_NE(window, nullptr);
    Testing::PumpFor(std::chrono::milliseconds(100));
    RegisterFileDropTarget(window);

    // The window now has a target: a second registration is refused.
    auto other = MakeComObject<FileDropTarget>();
    EXPECT_EQ(RegisterDragDrop(window, other.Get()), DRAGDROP_E_ALREADYREGISTERED);
    // So is a second RegisterFileDropTarget, which keeps the first target working.
    RegisterFileDropTarget(window);

    DragDropRuntime js;
    Testing::TempFolder temp;
    const std::wstring file = FileIn(temp, L"dragged.txt", 42);
    SetForegroundWindow(window);
    ASSERT_TRUE(SetCursorPos(250, 250));
    ASSERT_EQ(WindowFromPoint(POINT{250, 250}), window);

    auto data = AdoptComReference(TestDataObject::FilesAt({file}));
    auto source = MakeComObject<TestDropSource>();
    DWORD effect = DROPEFFECT_NONE;
    const HRESULT result =
        DoDragDrop(data.Get(), source.Get(), DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect);
    EXPECT_EQ(result, DRAGDROP_S_DROP);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));
    const std::vector<std::pair<std::string, json>> expected = {
        {"dragState", DragStateEvent(true)},
        {"dragState", DragStateEvent(false)},
        {"fileDrop", json::array({json{{"path", WideToUtf8(file)},
                                       {"name", "dragged.txt"},
                                       {"size", 42.0},
                                       {"isDirectory", false}}})},
    };
    EXPECT_EQ(EventsOf(js.rt), expected);
    EXPECT_EQ(source->lastFeedback, DWORD(DROPEFFECT_COPY));

    // Text alone: the cursor shows that no drop is possible, nothing is taken and JavaScript hears
    // nothing of it.
    js.rt.ClearEvents();
    auto text = AdoptComReference(TestDataObject::TextOnly());
    auto textSource = MakeComObject<TestDropSource>();
    effect = DROPEFFECT_COPY;
    DoDragDrop(text.Get(), textSource.Get(), DROPEFFECT_COPY, &effect);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
    EXPECT_EQ(textSource->lastFeedback, DWORD(DROPEFFECT_NONE));
    EXPECT_TRUE(js.rt.Events().empty());

    RevokeDragDrop(window);
    DestroyWindow(window);
}

}  // namespace
}  // namespace HalvotraWindows
