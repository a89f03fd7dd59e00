// Decodes a sound file with Media Foundation's source reader in a process of its own, so that the
// decoder's threads never share an exit with the process under test.
//   audio_decode IN OUT   writes OUT: the sample rate (uint32), then the mono float samples;
//                         on failure the step that failed, as text, and exit code 1.
#include <cstdio>
#include <string>

#include "testkit/FileBytes.h"
#include "tests/audio/AudioTestSupport.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const auto decoded = HalvotraWindows::AudioTesting::DecodeFile(argv[1]);
    if (decoded.sampleRate == 0 || !decoded.failure.empty()) {
        HalvotraWindows::Testing::WriteFileBytes(argv[2], "failed: " + decoded.failure);
        return 1;
    }
    std::string bytes(reinterpret_cast<const char*>(&decoded.sampleRate),
                      sizeof decoded.sampleRate);
    bytes.append(reinterpret_cast<const char*>(decoded.mono.data()),
                 decoded.mono.size() * sizeof(float));
    if (!HalvotraWindows::Testing::WriteFileBytes(argv[2], bytes)) return 1;
    std::fflush(nullptr);
    return 0;
}
