#pragma once
// An M4A byte sink over a C stdio file, for the test helper and the benchmark.
#include <cstdio>

#include "codecs/M4aFile.h"

namespace HalvotraWindows::AacTest {

class StdioSink : public M4aByteSink {
public:
    explicit StdioSink(const char* path) : m_file(std::fopen(path, "wb")) {}
    ~StdioSink() override {
        if (m_file) std::fclose(m_file);
    }
    StdioSink(const StdioSink&) = delete;
    StdioSink& operator=(const StdioSink&) = delete;

    bool IsOpen() const { return m_file != nullptr; }
    bool Write(const uint8_t* data, size_t size) override {
        return m_file && std::fwrite(data, 1, size, m_file) == size;
    }
    bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) override {
        if (!m_file) return false;
        const long end = std::ftell(m_file);
        const bool ok = std::fseek(m_file, static_cast<long>(offset), SEEK_SET) == 0 &&
                        std::fwrite(data, 1, size, m_file) == size;
        return std::fseek(m_file, end, SEEK_SET) == 0 && ok;
    }
    bool Close() {
        const bool ok = m_file && std::fclose(m_file) == 0;
        m_file = nullptr;
        return ok;
    }

private:
    std::FILE* m_file;
};

}  // namespace HalvotraWindows::AacTest
