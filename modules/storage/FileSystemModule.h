#pragma once
// RNWinFS: folders, file operations and file contents for JavaScript.
#include <windows.h>

#include <string>
#include <string_view>

#include "common/FileSystem.h"  // CreateParentFolder, CreateFolderChain
#include "platform/react/ModuleRegistrar.h"
#include "platform/react/ReactPromise.h"

namespace HalvotraWindows {

// Helpers shared by the file-system methods and the HTTP transfers.

// The UTF-8 form of a path handed back to JavaScript.
std::string WidePathToUtf8(std::wstring_view path);
// Milliseconds since 1970 (negative before) of the entry's last write, links followed; 0 when
// the time cannot be read.
double LastWriteTimeMs(const std::wstring& path);
// The system's message text for a Windows error code, trailing white space removed, in UTF-8;
// "unknown error" when the system has none.
std::string SystemErrorText(DWORD code);

// File contents in base64, straight between the file's bytes and the UTF-8 text JavaScript
// exchanges. The results are those of the platform's route (a CryptographicBuffer and its UTF-16
// text): base64 text is ASCII, spelt alike in UTF-8 and UTF-16, and every byte of UTF-8 text at
// 0x80 or above becomes a UTF-16 unit at 0x80 or above, which the decoder refuses either way.

// The standard base64 text of the bytes.
std::string BytesToBase64(std::string_view bytes);
// Decodes the text in place: true with `text` holding the bytes, or false (the text is then
// unspecified) when the text is not canonical base64.
bool Base64ToBytes(std::string& text);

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
