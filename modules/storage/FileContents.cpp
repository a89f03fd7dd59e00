// RNWinFS's readFile, read and writeFile: whole files or slices as UTF-8 text or base64.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Base64.h"
#include "common/Text.h"
#include "modules/storage/FileSystemModule.h"
#include "modules/storage/PathRules.h"
#include "platform/winrt/CryptographicBuffer.h"

namespace HalvotraWindows {

namespace {

using winrt::Windows::Security::Cryptography::CryptographicBuffer;

// The longest text the runtime's string type can hold, in UTF-16 units.
constexpr uint64_t kMaxTextUnits = (uint64_t{1} << 31) - 17;
// ReadFile and WriteFile take 32-bit counts; large transfers go in pieces.
constexpr DWORD kChunk = 1u << 30;

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

UniqueHandle OpenForReading(const std::wstring& path) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// Reads up to `size` bytes into `buffer`; false when the system reports a read error.
bool ReadBytes(HANDLE file, char* buffer, uint64_t size, uint64_t& done) {
    done = 0;
    while (done < size) {
        const DWORD want = static_cast<DWORD>(std::min<uint64_t>(size - done, kChunk));
        DWORD got = 0;
        if (!ReadFile(file, buffer + done, want, &got, nullptr)) return false;
        if (got == 0) break;
        done += got;
    }
    return true;
}

// The whole file from its current position; nullopt on a read error.
std::optional<std::string> ReadToEnd(HANDLE file) {
    LARGE_INTEGER size{};
    std::string bytes;
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
    }
    uint64_t done = 0;
    if (!ReadBytes(file, bytes.data(), bytes.size(), done)) return std::nullopt;
    bytes.resize(done);
    // The file may have grown since its size was read.
    char extra[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, extra, sizeof extra, &got, nullptr)) return std::nullopt;
        if (got == 0) break;
        bytes.append(extra, got);
    }
    return bytes;
}

size_t Utf16Length(std::string_view utf8) {
    size_t units = 0;
    for (unsigned char b : utf8) {
        if ((b & 0xC0) != 0x80) ++units;
        if (b >= 0xF0) ++units;
    }
    return units;
}

// The text JavaScript receives for raw bytes: ill-formed sequences become U+FFFD, as they do when
// the runtime converts the text to UTF-16. Throws std::length_error past the runtime's limit.
std::string BytesToText(std::string bytes) {
    if (!IsWellFormedUtf8(bytes)) bytes = ToWellFormedUtf8(bytes);
    if (bytes.size() > kMaxTextUnits && Utf16Length(bytes) > kMaxTextUnits) {
        throw std::length_error("text too long");
    }
    return bytes;
}

std::string BytesToBase64(std::string_view bytes) {
    if (Base64EncodedLength(bytes.size()) > kMaxTextUnits) throw std::length_error("too long");
    const auto buffer = CryptographicBuffer::CreateFromByteArray(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return WideToUtf8(CryptographicBuffer::EncodeToBase64String(buffer));
}

std::vector<uint8_t> Base64ToBytes(std::string_view text) {
    const auto buffer = CryptographicBuffer::DecodeFromBase64String(Utf8ToWide(text));
    std::vector<uint8_t> bytes;
    CryptographicBuffer::CopyToByteArray(buffer, bytes);
    return bytes;
}

std::string Encode(std::string bytes, const std::string& encoding) {
    if (encoding == "base64") return BytesToBase64(bytes);
    return BytesToText(std::move(bytes));
}

}  // namespace

void RNWinFS::readFile(std::string path, std::string encoding, ReactPromise<std::string> promise) {
    try {
        const UniqueHandle file = OpenForReading(NormalizeFsPath(path));
        if (!file) return promise.Reject("ENOENT");
        auto bytes = ReadToEnd(file.get());
        if (!bytes) return promise.Reject("EREAD");
        promise.Resolve(Encode(std::move(*bytes), encoding));
    } catch (...) {
        promise.Reject("EREAD");
    }
}

void RNWinFS::read(std::string path, double length, double position, std::string encoding,
                   ReactPromise<std::string> promise) {
    try {
        const UniqueHandle file = OpenForReading(NormalizeFsPath(path));
        if (!file) return promise.Reject("ENOENT");

        constexpr double kTwoTo63 = 9223372036854775808.0;
        const int64_t offset =
            (std::isnan(position) || position >= kTwoTo63 || position < -kTwoTo63)
                ? std::numeric_limits<int64_t>::min()
                : static_cast<int64_t>(position);
        if (std::isnan(length) || length <= -1 || length >= kTwoTo63) {
            return promise.Reject("EREAD");
        }
        const uint64_t count = length < 1 ? 0 : static_cast<uint64_t>(length);
        if (count > std::numeric_limits<size_t>::max()) return promise.Reject("EREAD");
        // The whole requested length is set aside before reading, so an impossible length fails
        // here whatever the file's size.
        auto buffer = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(count));

        uint64_t done = 0;
        LARGE_INTEGER to{};
        to.QuadPart = offset;
        if (offset >= 0 && SetFilePointerEx(file.get(), to, nullptr, FILE_BEGIN)) {
            if (!ReadBytes(file.get(), buffer.get(), count, done)) return promise.Reject("EREAD");
        }
        std::string bytes(buffer.get(), static_cast<size_t>(done));
        buffer.reset();
        promise.Resolve(Encode(std::move(bytes), encoding));
    } catch (...) {
        promise.Reject("EREAD");
    }
}

void RNWinFS::writeFile(std::string path, std::string contents, std::string encoding,
                        ReactPromise<bool> promise) {
    try {
        const std::wstring target = NormalizeFsPath(path);
        CreateParentFolder(target);
        std::vector<uint8_t> decoded;
        std::string_view bytes = contents;
        if (encoding == "base64") {
            decoded = Base64ToBytes(contents);
            bytes = std::string_view(reinterpret_cast<const char*>(decoded.data()), decoded.size());
        }
        HANDLE handle =
            CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return promise.Reject("EWRITE");
        UniqueHandle file(handle);
        // A write that does not complete (a full disk) is a failure, not a success.
        size_t done = 0;
        while (done < bytes.size()) {
            const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, kChunk));
            DWORD written = 0;
            if (!WriteFile(file.get(), bytes.data() + done, want, &written, nullptr) ||
                written == 0) {
                return promise.Reject("EWRITE");
            }
            done += written;
        }
        if (!CloseHandle(file.release())) return promise.Reject("EWRITE");
        promise.Resolve(true);
    } catch (...) {
        promise.Reject("EWRITE");
    }
}

}  // namespace HalvotraWindows
