#pragma once
// An M4A byte sink over a C stdio file, for the test helper and the benchmark.
#include <cstdio>

#include "codecs/M4aFile.h"

namespace HalvotraWindows::AacTest {

class StdioSink : public M4aByteSink {
public:
    explicit StdioSink(const char* path) : file_(std::fopen(path, "wb")) {}
    ~StdioSink() override {
        if (file_) std::fclose(file_);
    }
    StdioSink(const StdioSink&) = delete;
    StdioSink& operator=(const StdioSink&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    bool Write(const uint8_t* data, size_t size) override {
        return file_ && std::fwrite(data, 1, size, file_) == size;
    }
    bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) override {
        if (!file_) return false;
        const long end = std::ftell(file_);
        const bool ok = std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0 &&
                        std::fwrite(data, 1, size, file_) == size;
        return std::fseek(file_, end, SEEK_SET) == 0 && ok;
    }
    bool Close() {
        const bool ok = file_ && std::fclose(file_) == 0;
        file_ = nullptr;
        return ok;
    }

private:
    std::FILE* file_;
};

}  // namespace HalvotraWindows::AacTest
