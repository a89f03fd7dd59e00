#pragma once
// A byte sink in memory with injected failures, and a small reader of MPEG-4 boxes, for the
// tests of the M4A writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/M4aFile.h"

namespace HalvotraWindows::AacTest {

class MemorySink : public M4aByteSink {
public:
    bool Write(const uint8_t* data, size_t size) override {
        ++writes;
        if (writes == failWrite) return false;
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) override {
        ++writeAts;
        if (failWriteAt || offset + size > bytes.size()) return false;
        std::memcpy(bytes.data() + offset, data, size);
        return true;
    }
    std::vector<uint8_t> bytes;
    int writes = 0;
    int writeAts = 0;
    int failWrite = 0;  // the 1-based Write call that fails; 0 for none
    bool failWriteAt = false;
};

inline uint64_t ReadBig(const std::vector<uint8_t>& b, uint64_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | b.at(at + i);
    return v;
}

struct Box {
    std::string type;
    uint64_t offset = 0;  // of the size field
    uint64_t size = 0;
    uint64_t body = 0;  // first byte after the header
    std::vector<Box> children;

    const Box* Find(const std::string& path) const {
        const size_t slash = path.find('/');
        const std::string head = path.substr(0, slash);
        for (const Box& child : children) {
            if (child.type != head) continue;
            return slash == std::string::npos ? &child : child.Find(path.substr(slash + 1));
        }
        return nullptr;
    }
};

// Reads the boxes between begin and end; containers are read into. Fails the test on a box that
// does not fit its parent.
inline void ReadBoxes(const std::vector<uint8_t>& b, uint64_t begin, uint64_t end,
                      std::vector<Box>& out) {
    uint64_t at = begin;
    while (at < end) {
        ASSERT_LE(at + 8, end) << "box header past its parent at " << at;
        Box box;
        box.offset = at;
        box.size = ReadBig(b, at, 4);
        box.type.assign(reinterpret_cast<const char*>(b.data() + at + 4), 4);
        box.body = at + 8;
        if (box.size == 1) {
            box.size = ReadBig(b, at + 8, 8);
            box.body = at + 16;
        } else if (box.size == 0) {
            box.size = end - at;
        }
        ASSERT_GE(box.size, box.body - at) << box.type;
        ASSERT_LE(at + box.size, end) << box.type << " runs past its parent";
        static const char* const kContainers[] = {"moov", "trak", "edts", "mdia",
                                                  "minf", "dinf", "stbl"};
        for (const char* container : kContainers) {
            if (box.type == container) ReadBoxes(b, box.body, at + box.size, box.children);
        }
        if (box.type == "stsd") {
            // Full box header and entry count, then sample entries.
            ReadBoxes(b, box.body + 8, at + box.size, box.children);
        }
        if (box.type == "mp4a") {
            // The audio sample entry's 28 bytes of fields, then its boxes.
            ReadBoxes(b, box.body + 28, at + box.size, box.children);
        }
        out.push_back(std::move(box));
        at += out.back().size;
    }
}

inline std::vector<Box> ReadFile(const std::vector<uint8_t>& bytes) {
    std::vector<Box> boxes;
    ReadBoxes(bytes, 0, bytes.size(), boxes);
    return boxes;
}

}  // namespace HalvotraWindows::AacTest
