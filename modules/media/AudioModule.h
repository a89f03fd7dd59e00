#pragma once
// RNWinAudio: voice clips recorded from the default microphone into "voice-….m4a" files, and one
// player for local files and URLs that reports its state and position as events.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/react/EventSource.h"
#include "platform/react/ModuleRegistrar.h"
#include "platform/react/ReactPromise.h"

namespace HalvotraWindows {

class RNWinAudio : public std::enable_shared_from_this<RNWinAudio> {
public:
    using JSValue = Microsoft::ReactNative::JSValue;
    using JSValueObject = Microsoft::ReactNative::JSValueObject;
    template <class T>
    using ReactPromise = Microsoft::ReactNative::ReactPromise<T>;

    static void RegisterMembers(Microsoft::ReactNative::ModuleRegistrar<RNWinAudio>& r);

    RNWinAudio() = default;
    RNWinAudio(const RNWinAudio&) = delete;
    RNWinAudio& operator=(const RNWinAudio&) = delete;

    void Initialize(const Microsoft::ReactNative::ReactContext& context);

    void startRecording(JSValue options, ReactPromise<JSValueObject> promise);
    void stopRecording(ReactPromise<JSValueObject> promise);
    void pauseRecording(ReactPromise<bool> promise);
    void resumeRecording(ReactPromise<bool> promise);
    void startPlayback(std::string source, ReactPromise<bool> promise);
    void pausePlayback(ReactPromise<bool> promise);
    void resumePlayback(ReactPromise<bool> promise);
    void stopPlayback(ReactPromise<bool> promise);
    void seekToTime(double seconds, ReactPromise<bool> promise);
    void addListener(std::string eventName);
    void removeListeners(double count);

    Microsoft::ReactNative::ReactEvent<JSValueObject> playerProgress;
    Microsoft::ReactNative::ReactEvent<JSValueObject> playerStateChanged;

private:
    void RaisePlayerStateChanged(const std::string& state);
    void RaisePlayerProgress(double currentMs, double durationMs);

    EventRevoker m_playerProgress;
    EventRevoker m_playerStateChanged;
};

// Ends a recording still running when the program closes, as stopRecording would: the capture
// stops and the file gets its index, so the voice message recorded so far plays. The program calls
// it when its message loop has ended and when the Windows session ends; it returns once the file
// is written.
void FinishRecordingBeforeExit() noexcept;

// Test seam: stopRecording calls this once the recording has ended, before it answers; a throw
// from it stands for a failure there. An empty function removes it.
void SetStopRecordingHookForTesting(std::function<void()> hook);

// Test seams of the playback progress thread (nullptr: none). The start hook runs just before each
// progress thread is created, and whatever it throws is what creating the thread throws. The wait
// observer sees each wait the thread asks for between two polls; the wait itself still happens.
using ProgressThreadStartHook = void (*)();
void SetProgressThreadStartHookForTesting(ProgressThreadStartHook hook);
using ProgressWaitObserver = void (*)(std::chrono::milliseconds wait);
void SetProgressWaitObserverForTesting(ProgressWaitObserver observer);

}  // namespace HalvotraWindows
