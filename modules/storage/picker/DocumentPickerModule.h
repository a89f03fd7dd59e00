#pragma once
// RNWinDocumentPicker: picks files with the system's open dialog and saves a file with its save
// dialog. Both dialogs run on the main thread, owned by the main window.
#include "platform/react/JSValue.h"
#include "platform/react/ModuleRegistrar.h"
#include "platform/react/ReactContext.h"
#include "platform/react/ReactPromise.h"

namespace HalvotraWindows {

class RNWinDocumentPicker {
public:
    static void RegisterMembers(Microsoft::ReactNative::ModuleRegistrar<RNWinDocumentPicker>& r);

    void Initialize(const Microsoft::ReactNative::ReactContext& context);

    // Resolves with one {uri, name, type, nativeType, size} object per picked file; each "uri"
    // names a private copy in the picked-files folder.
    void pick(Microsoft::ReactNative::JSValue options,
              Microsoft::ReactNative::ReactPromise<Microsoft::ReactNative::JSValueArray> promise);

    // Copies the first of "sourceUris" to the place the user chooses; resolves with that place's
    // file URL.
    void saveDocuments(
        Microsoft::ReactNative::JSValue options,
        Microsoft::ReactNative::ReactPromise<Microsoft::ReactNative::JSValueArray> promise);

private:
    Microsoft::ReactNative::ReactContext m_context;
};

}  // namespace HalvotraWindows
