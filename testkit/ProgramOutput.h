#pragma once
// Another program run to its end with its output read through a pipe: helper programs of the
// tests, and benchmarks that measure each case in a fresh process.
#include <windows.h>

#include <string>

#include "common/Handles.h"

namespace HalvotraWindows::Testing {

struct ProgramRun {
    bool started = false;
    // Still STILL_ACTIVE when the program did not end within the wait.
    DWORD exitCode = STILL_ACTIVE;
    std::string output;
};

// Runs commandLine (the program's quoted path first) with its standard output, and with
// withErrors its standard error too, going into a pipe that is read until the program closes it;
// then waits at most waitMilliseconds for the program to end.
inline ProgramRun RunReadingOutput(std::wstring commandLine, bool withErrors,
                                   DWORD waitMilliseconds = INFINITE) {
    ProgramRun run;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return run;
    const UniqueKernelHandle reader(readEnd);
    UniqueKernelHandle writer(writeEnd);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = withErrors ? writeEnd : GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    run.started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &startup, &process) != FALSE;
    // Only the child may hold the write end now, so the reads below end when it does.
    writer.Reset();
    if (!run.started) return run;
    const UniqueKernelHandle processHandle(process.hProcess);
    const UniqueKernelHandle thread(process.hThread);
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(reader.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        run.output.append(buffer, read);
    }
    WaitForSingleObject(processHandle.Get(), waitMilliseconds);
    GetExitCodeProcess(processHandle.Get(), &run.exitCode);
    return run;
}

}  // namespace HalvotraWindows::Testing
