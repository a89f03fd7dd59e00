#include "modules/media/AudioModule.h"

#include <windows.h>

#include <utility>

#include "common/Text.h"
#include "common/Trace.h"
#include "modules/media/ClipPlayer.h"
#include "modules/media/VoiceRecorder.h"
#include "platform/react/RejectFailure.h"

namespace HalvotraWindows {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueObject;
using Microsoft::ReactNative::ModuleRegistrar;
using Microsoft::ReactNative::ReactContext;
using Microsoft::ReactNative::ReactPromise;

namespace {

std::function<void()> stopRecordingHookForTesting;

void ResolveStopped(const ReactPromise<JSValueObject>& promise, const std::wstring& path) {
    JSValueObject result;
    if (!path.empty()) result["filePath"] = WideToUtf8(path);
    promise.Resolve(result);
}

// Answers with the recording's path whether or not it ended cleanly, except when its file could
// not be finished (the disk filled up): that rejects with the platform's message, since the file
// holds only what was written before and no index to play it by.
winrt::fire_and_forget AnswerStopRecording(ReactPromise<JSValueObject> promise) {
    StoppedRecording stopped;
    try {
        stopped = co_await StopRecordingAsync();
    } catch (...) {
        TraceCurrentException("RNWinAudio.stopRecording");
    }
    if (stopped.unsaved) {
        try {
            std::rethrow_exception(stopped.unsaved);
        } catch (...) {
            RejectFailure(promise, "RECORDER_STOP_FAILED");
        }
        co_return;
    }
    try {
        if (stopRecordingHookForTesting) stopRecordingHookForTesting();
        ResolveStopped(promise, stopped.path);
    } catch (...) {
        TraceCurrentException("RNWinAudio.stopRecording");
        try {
            ResolveStopped(promise, stopped.path);
        } catch (...) {
            TraceCurrentException("RNWinAudio.stopRecording: answering");
        }
    }
}

// Pausing and resuming never reject: a recording that cannot be paused records on.
winrt::fire_and_forget AnswerAfter(winrt::Windows::Foundation::IAsyncAction (*step)(),
                                   const char* what, ReactPromise<bool> promise) {
    try {
        co_await step();
    } catch (...) {
        TraceCurrentException(what);
    }
    promise.Resolve(true);
}

}  // namespace

void SetStopRecordingHookForTesting(std::function<void()> hook) {
    stopRecordingHookForTesting = std::move(hook);
}

void RNWinAudio::RegisterMembers(ModuleRegistrar<RNWinAudio>& r) {
    r.Method(L"startRecording", &RNWinAudio::startRecording);
    r.Method(L"stopRecording", &RNWinAudio::stopRecording);
    r.Method(L"pauseRecording", &RNWinAudio::pauseRecording);
    r.Method(L"resumeRecording", &RNWinAudio::resumeRecording);
    r.Method(L"startPlayback", &RNWinAudio::startPlayback);
    r.Method(L"pausePlayback", &RNWinAudio::pausePlayback);
    r.Method(L"resumePlayback", &RNWinAudio::resumePlayback);
    r.Method(L"stopPlayback", &RNWinAudio::stopPlayback);
    r.Method(L"seekToTime", &RNWinAudio::seekToTime);
    r.Method(L"addListener", &RNWinAudio::addListener);
    r.Method(L"removeListeners", &RNWinAudio::removeListeners);
    r.Event(L"playerProgress", &RNWinAudio::playerProgress);
    r.Event(L"playerStateChanged", &RNWinAudio::playerStateChanged);
    r.Initializer(&RNWinAudio::Initialize);
}

// The player's events reach the module object initialised last.
void RNWinAudio::Initialize(const ReactContext&) {
    m_playerProgress =
        playerProgressSource.Bind(weak_from_this(), &RNWinAudio::RaisePlayerProgress);
    m_playerStateChanged =
        playerStateSource.Bind(weak_from_this(), &RNWinAudio::RaisePlayerStateChanged);
}

void RNWinAudio::RaisePlayerStateChanged(const std::string& state) {
    if (!playerStateChanged) return;
    JSValueObject payload;
    payload["state"] = state;
    playerStateChanged(std::move(payload));
}

void RNWinAudio::RaisePlayerProgress(double currentMs, double durationMs) {
    if (!playerProgress) return;
    JSValueObject payload;
    payload["currentTimeMs"] = currentMs;
    payload["durationMs"] = durationMs;
    playerProgress(std::move(payload));
}

void RNWinAudio::startRecording(JSValue, ReactPromise<JSValueObject> promise) {
    StartRecording(
        [promise](std::string path) {
            JSValueObject result;
            result["path"] = std::move(path);
            promise.Resolve(result);
        },
        [promise](std::exception_ptr failure) {
            try {
                std::rethrow_exception(failure);
            } catch (...) {
                // A refused microphone, but equally a voice folder or file that may not be made.
                RejectFailure(promise, "RECORDER_INIT_FAILED", PlatformText::Message,
                              {{E_ACCESSDENIED, "NO_MIC_PERMISSION"}});
            }
        });
}

void RNWinAudio::stopRecording(ReactPromise<JSValueObject> promise) {
    AnswerStopRecording(std::move(promise));
}

void RNWinAudio::pauseRecording(ReactPromise<bool> promise) {
    AnswerAfter(PauseRecordingAsync, "RNWinAudio.pauseRecording", std::move(promise));
}

void RNWinAudio::resumeRecording(ReactPromise<bool> promise) {
    AnswerAfter(ResumeRecordingAsync, "RNWinAudio.resumeRecording", std::move(promise));
}

void RNWinAudio::startPlayback(std::string source, ReactPromise<bool> promise) {
    PlayClip(
        std::move(source), [promise] { promise.Resolve(true); },
        [promise](std::exception_ptr failure) {
            try {
                std::rethrow_exception(failure);
            } catch (...) {
                RejectFailure(promise, "PLAY_FAILED");
            }
        });
}

void RNWinAudio::pausePlayback(ReactPromise<bool> promise) {
    PauseClip();
    promise.Resolve(true);
}

// Never rejects: a player that cannot play on is stopped, and its "stopped" says so.
void RNWinAudio::resumePlayback(ReactPromise<bool> promise) {
    ResumeClip();
    promise.Resolve(true);
}

void RNWinAudio::stopPlayback(ReactPromise<bool> promise) {
    StopClip();
    promise.Resolve(true);
}

void RNWinAudio::seekToTime(double seconds, ReactPromise<bool> promise) {
    SeekClip(seconds);
    promise.Resolve(true);
}

void RNWinAudio::addListener(std::string) {}

void RNWinAudio::removeListeners(double) {}

HALVOTRA_MODULE_REGISTRATION(RNWinAudio);

}  // namespace HalvotraWindows
