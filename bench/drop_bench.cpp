// A drop of 30,000 files onto the window: the whole drop as JavaScript receives it (list read,
// each file's size and kind, the event), against reading the same list with DragQueryFileW one
// index at a time, which walks the list from its start for every index.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/FileSystem.h"
#include "common/Handles.h"
#include "bench/BenchFigures.h"
#include "host/FileDropTarget.h"
#include "testkit/FileListData.h"
#include "testkit/TestRuntime.h"

using namespace HalvotraWindows;
using Bench::Median;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 30000;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int wmain() {
    OleInitialize(nullptr);
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"halvotra-drop-bench";
    CreateDirectoryW(folder.c_str(), nullptr);
    std::vector<std::wstring> paths;
    for (int i = 0; i < kFiles; ++i) {
        paths.push_back(folder + L"\\file-" + std::to_wstring(i) + L".txt");
        const UniqueFileHandle file(CreateFileW(paths.back().c_str(), GENERIC_WRITE, 0, nullptr,
                                                CREATE_ALWAYS, 0, nullptr));
    }

    Testing::TestRuntime rt;
    rt.Call("RNWinDragDrop", "addListener", Testing::json::array({"fileDrop"}));
    std::vector<double> drops, queries;
    for (int round = 0; round < 5; ++round) {
        auto target = MakeComObject<FileDropTarget>();
        auto data = AdoptComReference(Testing::TestDataObject::FilesAt(paths));
        rt.ClearEvents();
        DWORD effect = DROPEFFECT_NONE;
        const auto start = Clock::now();
        target->Drop(data.Get(), 0, POINTL{0, 0}, &effect);
        drops.push_back(Seconds(Clock::now() - start));
        if (rt.Events().size() != 1 || rt.Events()[0].argument.size() != kFiles) {
            std::fprintf(stderr, "the drop did not deliver %d entries\n", kFiles);
            return 1;
        }

        HGLOBAL list = Testing::MakeFileList(paths);
        const auto queryStart = Clock::now();
        const auto drop = static_cast<HDROP>(list);
        const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        std::wstring path(MAX_PATH, L'\0');
        for (UINT index = 0; index < count; ++index) {
            DragQueryFileW(drop, index, path.data(), MAX_PATH);
        }
        queries.push_back(Seconds(Clock::now() - queryStart));
        GlobalFree(list);
    }
    const double drop = Median(drops), query = Median(queries);
    std::printf("drop of %d files, whole: median %.3f s (%.0f files/s)\n", kFiles, drop,
                kFiles / drop);
    std::printf("reading the list with DragQueryFileW per index alone: median %.3f s\n", query);

    RemovePath(folder);
    return 0;
}
