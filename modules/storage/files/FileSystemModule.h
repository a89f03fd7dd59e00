/*
 * Declares the RNWinFS native module. RegisterMembers binds each public method under its
 * JavaScript name, and every method except getConstants takes JavaScript-form arguments and
 * replies through the ReactPromise passed last. Paths arrive as UTF-8 text, and read takes its
 * length and position as JavaScript numbers, hence doubles.
 */
#pragma once
// RNWinFS: folders, file operations and file contents for JavaScript.
#include <string>

#include "platform/react/ModuleRegistrar.h"
#include "platform/react/ReactPromise.h"

namespace HalvotraWindows {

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
