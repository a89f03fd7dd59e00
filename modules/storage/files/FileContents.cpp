// RNWinFS's readFile, read and writeFile: whole files or slices as UTF-8 text or base64.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/Base64.h"
#include "common/FileCopy.h"
#include "common/FileSystem.h"
#include "common/Handles.h"
#include "common/PathText.h"
#include "common/Text.h"
#include "modules/storage/files/FileSystemModule.h"
#include "modules/storage/files/PathRules.h"
#include "platform/react/RejectFailure.h"

namespace HalvotraWindows {

namespace {

// The longest text the runtime's string type can hold, in UTF-16 units.
constexpr uint64_t kMaxTextUnits = (uint64_t{1} << 31) - 17;
// ReadFile and WriteFile take 32-bit counts; large transfers go in pieces.
constexpr DWORD kChunk = 1u << 30;
// A whole file read for base64 passes through a buffer of this size (a multiple of three, so
// every piece but the last encodes without padding): the text is the only large allocation.
constexpr size_t kEncodePiece = 3u << 18;

UniqueFileHandle OpenForReading(const std::wstring& path) {
    if (!NamesAFile(path)) return UniqueFileHandle();
    return UniqueFileHandle(CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Reads up to `size` bytes into `buffer`, stopping early only at the end of the file; false when
// the system reports a read error.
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

// The bytes from the current position to the end of the file; nullopt on a read error.
std::optional<std::string> ReadToEnd(HANDLE file) {
    std::string bytes(static_cast<size_t>(FileSize(file).value_or(0)), '\0');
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

void CheckTextLength(uint64_t units) {
    if (units > kMaxTextUnits) throw std::length_error("text too long");
}

// The base64 text of the bytes from the current position to the end of the file, encoded piece
// by piece as they are read: the same text as encoding them all at once, since every piece but
// the last holds a multiple of three bytes. nullopt on a read error.
std::optional<std::string> ReadToEndAsBase64(HANDLE file) {
    const uint64_t expected = FileSize(file).value_or(0);
    CheckTextLength(Base64EncodedLength(expected));
    std::string text;
    text.reserve(Base64EncodedLength(static_cast<size_t>(expected)));
    const auto piece = std::make_unique_for_overwrite<char[]>(kEncodePiece);
    const auto encoded = std::make_unique_for_overwrite<char[]>(Base64EncodedLength(kEncodePiece));
    for (;;) {
        uint64_t got = 0;
        if (!ReadBytes(file, piece.get(), kEncodePiece, got)) return std::nullopt;
        const size_t length = Base64EncodedLength(static_cast<size_t>(got));
        CheckTextLength(text.size() + length);
        Base64EncodeTo(reinterpret_cast<const uint8_t*>(piece.get()), static_cast<size_t>(got),
                       encoded.get());
        text.append(encoded.get(), length);
        if (got < kEncodePiece) break;  // the end of the file
    }
    return text;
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
    if (bytes.size() > kMaxTextUnits) CheckTextLength(Utf16Length(bytes));
    return bytes;
}

// File contents in base64 go straight between the file's bytes and the UTF-8 text JavaScript
// exchanges. The results are those of the platform's route (a CryptographicBuffer and its UTF-16
// text): base64 text is ASCII, spelt alike in UTF-8 and UTF-16, and every byte of UTF-8 text at
// 0x80 or above becomes a UTF-16 unit at 0x80 or above, which the decoder refuses either way.
std::string BytesToBase64(std::string_view bytes) {
    CheckTextLength(Base64EncodedLength(bytes.size()));
    return Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

void RNWinFS::readFile(std::string path, std::string encoding, ReactPromise<std::string> promise) {
    try {
        const UniqueFileHandle file = OpenForReading(NormalizeFsPath(path));
        if (!file) return promise.Reject("ENOENT");
        if (encoding == "base64") {
            const auto text = ReadToEndAsBase64(file.Get());
            if (!text) return promise.Reject("EREAD");
            return promise.Resolve(*text);
        }
        auto bytes = ReadToEnd(file.Get());
        if (!bytes) return promise.Reject("EREAD");
        promise.Resolve(BytesToText(std::move(*bytes)));
    } catch (...) {
        RejectFailure(promise, "EREAD", PlatformText::Word);
    }
}

void RNWinFS::read(std::string path, double length, double position, std::string encoding,
                   ReactPromise<std::string> promise) {
    try {
        const UniqueFileHandle file = OpenForReading(NormalizeFsPath(path));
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
        if (offset >= 0 && SetFilePointerEx(file.Get(), to, nullptr, FILE_BEGIN)) {
            if (!ReadBytes(file.Get(), buffer.get(), count, done)) return promise.Reject("EREAD");
        }
        const std::string_view bytes(buffer.get(), static_cast<size_t>(done));
        if (encoding == "base64") return promise.Resolve(BytesToBase64(bytes));
        std::string text(bytes);
        buffer.reset();
        promise.Resolve(BytesToText(std::move(text)));
    } catch (...) {
        RejectFailure(promise, "EREAD", PlatformText::Word);
    }
}

void RNWinFS::writeFile(std::string path, std::string contents, std::string encoding,
                        ReactPromise<bool> promise) {
    try {
        const std::wstring target = NormalizeFsPath(path);
        CreateParentFolder(target);
        // The bytes replace the text they come from: no second copy of the contents is made.
        if (encoding == "base64" && !Base64DecodeInPlace(contents)) return promise.Reject("EWRITE");
        if (!NamesAFile(target)) return promise.Reject("EWRITE");
        // A write that does not complete (a full disk) is a failure, not a success, and leaves
        // the file it was to replace as it was.
        if (FAILED(ReplaceFileWithBytes(target, contents.data(), contents.size())))
            return promise.Reject("EWRITE");
        promise.Resolve(true);
    } catch (...) {
        RejectFailure(promise, "EWRITE", PlatformText::Word);
    }
}

}  // namespace HalvotraWindows
