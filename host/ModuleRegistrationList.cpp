#include "host/ModuleRegistrationList.h"

#include <initializer_list>

namespace HalvotraWindows {

using Microsoft::ReactNative::ModuleRegistration;

// Each module's source file defines its node with HALVOTRA_MODULE_REGISTRATION. The nodes are
// linked from this explicit table rather than by static initialisers, whose order across a static
// library is not guaranteed (and which the linker may drop).
extern ModuleRegistration RNWinKVRegistration;
extern ModuleRegistration RNWinNotificationsRegistration;
extern ModuleRegistration RNWinDocumentPickerRegistration;
extern ModuleRegistration RNWinAudioRegistration;
extern ModuleRegistration RNWinImageThumbRegistration;
extern ModuleRegistration CallEngineControlRegistration;
extern ModuleRegistration MeetWebViewControlRegistration;
extern ModuleRegistration RNWinFSRegistration;
extern ModuleRegistration RNGetRandomValuesRegistration;
extern ModuleRegistration RNWinChromeRegistration;
extern ModuleRegistration RNWinClipboardRegistration;
extern ModuleRegistration RNWinDragDropRegistration;
extern ModuleRegistration RNWinDeviceRegistration;

ModuleRegistration* ModuleRegistrationListHead() noexcept {
    static ModuleRegistration* const head = [] {
        // Linking order; each node is pushed at the head, so the walk runs backwards.
        const std::initializer_list<ModuleRegistration*> linkOrder = {
            &RNWinKVRegistration,
            &RNWinNotificationsRegistration,
            &RNWinDocumentPickerRegistration,
            &RNWinAudioRegistration,
            &RNWinImageThumbRegistration,
            &CallEngineControlRegistration,
            &MeetWebViewControlRegistration,
            &RNWinFSRegistration,
            &RNGetRandomValuesRegistration,
            &RNWinChromeRegistration,
            &RNWinClipboardRegistration,
            &RNWinDragDropRegistration,
            &RNWinDeviceRegistration,
        };
        ModuleRegistration* list = nullptr;
        for (ModuleRegistration* node : linkOrder) {
            node->Next = list;
            list = node;
        }
        return list;
    }();
    return head;
}

}  // namespace HalvotraWindows
