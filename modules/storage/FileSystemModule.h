#pragma once
// RNWinFS: folders, file operations and file contents for JavaScript.
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/react/ModuleRegistrar.h"
#include "platform/react/ReactPromise.h"

namespace HalvotraWindows {

// Helpers shared by the file-system methods and the HTTP transfers.

// The UTF-8 form of a path handed back to JavaScript.
std::string WidePathToUtf8(std::wstring_view path);
// Milliseconds since 1970 (negative before) of the entry's last write, links followed; 0 when
// the time cannot be read.
double LastWriteTimeMs(const std::wstring& path);
// Creates the parent folder chain of a target path; the outcome is ignored.
void CreateParentFolder(const std::wstring& path);
// Creates a folder and every missing ancestor; ERROR_SUCCESS or the failing step's code.
DWORD CreateFolderChain(const std::wstring& path);
// The system's message text for a Windows error code, trailing white space removed, in UTF-8;
// "unknown error" when the system has none.
std::string SystemErrorText(DWORD code);

class RNWinFS {
public:
    using JSValue = Microsoft::ReactNative::JSValue;
    using JSValueObject = Microsoft::ReactNative::JSValueObject;
    using JSValueArray = Microsoft::ReactNative::JSValueArray;
    template <class T>
    using ReactPromise = Microsoft::ReactNative::ReactPromise<T>;

    static void RegisterMembers(Microsoft::ReactNative::ModuleRegistrar<RNWinFS>& r);

    JSValueObject getConstants();
    void exists(std::string path, ReactPromise<bool> promise);
    void mkdir(std::string path, ReactPromise<bool> promise);
    void unlink(std::string path, ReactPromise<bool> promise);
    void copyFile(std::string from, std::string to, ReactPromise<bool> promise);
    void moveFile(std::string from, std::string to, ReactPromise<bool> promise);
    void stat(std::string path, ReactPromise<JSValueObject> promise);
    void readDir(std::string path, ReactPromise<JSValueArray> promise);
    void readFile(std::string path, std::string encoding, ReactPromise<std::string> promise);
    void read(std::string path, double length, double position, std::string encoding,
              ReactPromise<std::string> promise);
    void writeFile(std::string path, std::string contents, std::string encoding,
                   ReactPromise<bool> promise);
    void downloadFile(JSValue options, ReactPromise<JSValueObject> promise);
    void uploadFile(JSValue options, ReactPromise<JSValueObject> promise);
};

}  // namespace HalvotraWindows
