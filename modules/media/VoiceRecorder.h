#pragma once
// The one voice recording of the process: the default microphone recorded into a "voice-….m4a"
// file of the voice folder, whichever module object asked for it. Its state outlives every module
// object and is guarded by a lock of its own.
#include <exception>
#include <functional>
#include <string>

#include "platform/winrt/Async.h"

namespace HalvotraWindows {

// Starts a recording into a new file and stores it, in place of any recording stored before (which
// is then ended as StopRecordingAsync would end it, so that its file is finished too). Calls
// `started` with the new file's full Windows path in UTF-8 once it records; a failure before then
// stores nothing and calls `failed` with it (so does a failure of `started`, which leaves the
// recording stored). A start answers through the functions
// it is given rather than through an operation to await: an awaited operation would hand every
// failure over as a platform failure.
winrt::fire_and_forget StartRecording(std::function<void(std::string path)> started,
                                      std::function<void(std::exception_ptr failure)> failed);

// What stopping the stored recording came to.
struct StoppedRecording {
    std::wstring path;  // its file's full Windows path; empty when none was stored
    std::exception_ptr
        unsaved;  // why its file could not be finished (a full disk), if it could not
};

// Takes the stored recording, then stops and finishes it and closes its capture. A failure of the
// platform to end it is traced, not thrown (it skips the rest of the ending): the recording is
// taken whatever happens, and only a file that could not be finished is told in the result.
winrt::Windows::Foundation::IAsyncOperation<StoppedRecording> StopRecordingAsync();

// Pause and resume the stored recording; nothing when none is stored. Not tracked: a paused
// recording is stopped like a running one.
winrt::Windows::Foundation::IAsyncAction PauseRecordingAsync();
winrt::Windows::Foundation::IAsyncAction ResumeRecordingAsync();

// Ends a recording still running when the program closes, as a stop would: the capture stops and
// the file gets its index, so the voice message recorded so far plays. The program calls it when
// its message loop has ended and when the Windows session ends, from a thread that may pump no
// messages; it returns once the file is written. Never throws.
void FinishRecordingBeforeExit() noexcept;

}  // namespace HalvotraWindows
