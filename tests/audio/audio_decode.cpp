// Decodes a sound file with Media Foundation's source reader in a process of its own, so that the
// decoder's threads never share an exit with the process under test.
//   audio_decode IN OUT   writes OUT: the sample rate (uint32), then the mono float samples;
//                         on failure the step that failed, as text, and exit code 1.
#include <cstdio>
#include <fstream>
#include <filesystem>

#include "tests/audio/AudioTestSupport.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const auto decoded = HalvotraWindows::AudioTesting::DecodeFile(argv[1]);
    std::ofstream out(std::filesystem::path(argv[2]), std::ios::binary | std::ios::trunc);
    if (decoded.sampleRate == 0 || !decoded.failure.empty()) {
        out << "failed: " << decoded.failure;
        return 1;
    }
    out.write(reinterpret_cast<const char*>(&decoded.sampleRate), sizeof decoded.sampleRate);
    out.write(reinterpret_cast<const char*>(decoded.mono.data()),
              static_cast<std::streamsize>(decoded.mono.size() * sizeof(float)));
    out.close();
    std::fflush(nullptr);
    return 0;
}
