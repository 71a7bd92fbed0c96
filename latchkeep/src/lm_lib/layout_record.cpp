#include "lm_lib/layout_record.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// The shared-memory library's header of a named object with 64-bit sizes, before its value:
// value bytes (8), name characters (2), value alignment (1), kind and character size (1: a named
// object of 1-byte characters), padding to 16. The value (4 bytes) and then the name follow.
constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kValueBytes = 4;
constexpr std::size_t kRecordBytes = kHeaderBytes + kValueBytes;
constexpr unsigned char kNamedOfBytes = (1u << 5) | 1u;

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kMostRead = 64 << 20;

// The version of the record whose name starts at `name`, when the header before it is a layout
// record's.
std::optional<std::uint32_t> recordBefore(const unsigned char* name) {
    const unsigned char* header = name - kRecordBytes;
    std::uint64_t valueBytes;
    std::uint16_t nameChars;
    std::memcpy(&valueBytes, header, sizeof valueBytes);
    std::memcpy(&nameChars, header + 8, sizeof nameChars);
    if (valueBytes != kValueBytes || nameChars != std::strlen(kLayoutObjectName) ||
        header[10] != alignof(std::uint32_t) || header[11] != kNamedOfBytes)
        return std::nullopt;
    std::uint32_t version;
    std::memcpy(&version, name - kValueBytes, sizeof version);
    return version;
}

} // namespace

std::optional<std::uint32_t> recordedLayout(int fd) {
    const std::string_view name(kLayoutObjectName, std::strlen(kLayoutObjectName) + 1);
    // Each chunk is read with the end of the one before, so a record across their border is found.
    const std::size_t kept = kRecordBytes + name.size();
    std::vector<unsigned char> bytes(kept + kChunk);
    std::size_t held = 0;
    for (off_t offset = 0; static_cast<std::size_t>(offset) < kMostRead;) {
        const ssize_t got = ::pread(fd, bytes.data() + held, kChunk, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        offset += got;
        held += static_cast<std::size_t>(got);
        const unsigned char* const end = bytes.data() + held;
        for (const unsigned char* at = bytes.data() + kRecordBytes;
             (at = std::search(at, end, name.begin(), name.end())) != end; ++at) {
            if (const auto version = recordBefore(at))
                return version;
        }
        const std::size_t keep = std::min(kept, held);
        std::memmove(bytes.data(), end - keep, keep);
        held = keep;
    }
    return std::nullopt;
}
