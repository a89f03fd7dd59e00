#pragma once
// Small file helpers shared by the key-value tests. Paths in the "\\?\" form reach files that are
// named like devices ("aux.hkv").
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/FileSystem.h"
#include "common/Handles.h"
#include "modules/storage/keyvalue/KvStore.h"
#include "modules/storage/keyvalue/KvStoreFile.h"
#include "modules/storage/keyvalue/KvStoreIo.h"
#include "testkit/FileBytes.h"
#include "testkit/ProgramOutput.h"

namespace HalvotraWindows::KvTesting {

using Testing::ReadFileBytes;
using Testing::WriteFileBytes;

// A fresh, empty folder of this process under the temporary folder, as a "\\?\" path.
inline std::wstring MakeTestFolder(const wchar_t* tag) {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    std::wstring folder = L"\\\\?\\" + std::wstring(temp) + L"halvotra-" + tag + L"-" +
                          std::to_wstring(GetCurrentProcessId()) + L"-" +
                          std::to_wstring(GetTickCount64());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// Deletes a folder and everything in it.
inline void RemoveFolderTree(const std::wstring& folder) {
    RemovePath(LongPathForm(folder));
}

inline bool FileExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Names of the files and folders in a folder, sorted.
inline std::vector<std::wstring> ListFolder(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!find) return names;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find.Get(), &data));
    std::sort(names.begin(), names.end());
    return names;
}

// The size of a file, read without opening it (an open handle would stand in the way of the
// writer's replace); -1 when it is missing.
inline long long FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

inline ULONGLONG LastWriteTime(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
           data.ftLastWriteTime.dwLowDateTime;
}

inline std::string ToHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        hex.push_back(digits[static_cast<unsigned char>(c) & 15]);
    }
    return hex;
}

inline std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

inline KvEntries EntriesOf(const KvStore& store) {
    KvEntries entries;
    store.ForEach([&](std::string_view key, std::string_view value) {
        entries.emplace(std::string(key), std::string(value));
    });
    return entries;
}

inline void Fill(KvStore& store, const KvEntries& entries) {
    for (const auto& [key, value] : entries) store.Set(key, value);
}

// Writes the entries as the writer would.
inline KvWriteResult WriteEntries(const std::wstring& path, const KvEntries& entries,
                                  bool keepAside = false, const KvLimits& limits = {}) {
    KvStore store;
    Fill(store, entries);
    const KvStore::Snapshot snapshot = store.BeginSnapshot();
    const KvWriteResult result = WriteKvFile(path, snapshot, keepAside, limits);
    store.EndSnapshot();
    return result;
}

// Starts a program that lies beside this test program, with its output going nowhere.
inline UniqueKernelHandle StartBesideMe(const wchar_t* program, const std::wstring& arguments) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self);
    path = path.substr(0, path.find_last_of(L'\\') + 1) + program;
    std::wstring commandLine = L"\"" + path + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        return {};
    }
    const UniqueKernelHandle thread(process.hThread);
    return UniqueKernelHandle(process.hProcess);
}

// Runs a program that lies beside this test program and returns what it printed, or nothing when
// it could not be run or did not end with code 0.
inline std::string RunBesideMe(const wchar_t* program, const std::wstring& arguments) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self);
    path = path.substr(0, path.find_last_of(L'\\') + 1) + program;
    Testing::ProgramRun run =
        Testing::RunReadingOutput(L"\"" + path + L"\" " + arguments, true, 60000);
    if (!run.started) return "<not started>";
    if (run.exitCode != 0) return "<exit code " + std::to_string(run.exitCode) + ">";
    return std::move(run.output);
}

}  // namespace HalvotraWindows::KvTesting
