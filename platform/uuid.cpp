/*
 * Fills UUIDs from the kernel's random source and stamps the version-4 and variant bits. It can
 * then overwrite the leading fields with the current time and formats values as hyphenated
 * lower-case hex.
 */
#include "platform/uuid.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/random.h>

namespace {

bool fillRandom(void* buffer, std::size_t size) {
    auto* p = static_cast<unsigned char*>(buffer);
    // getrandom may return fewer bytes than asked, so it is called until the buffer is full; an
    // error or a zero return ends the loop with false.
    while (size > 0) {
        const ssize_t n = getrandom(p, size, 0);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void markVersion4(UUID* uuid) {
    // Example: Data3 0xABCD becomes 0x4BCD and Data4[0] 0xFF becomes 0xBF.
    uuid->Data3 = static_cast<std::uint16_t>((uuid->Data3 & 0x0FFF) | 0x4000);
    uuid->Data4[0] = static_cast<std::uint8_t>((uuid->Data4[0] & 0x3F) | 0x80);
}

} // namespace

RPC_STATUS UuidCreate(UUID* uuid) {
    if (!fillRandom(uuid, sizeof *uuid))
        return 1775; // RPC_S_OUT_OF_MEMORY: no random source
    markVersion4(uuid);
    return RPC_S_OK;
}

RPC_STATUS UuidCreateSequential(UUID* uuid) {
    const RPC_STATUS status = UuidCreate(uuid);
    if (status != RPC_S_OK)
        return status;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Data1 takes bits 16 to 47 of the microsecond count and Data2 its low 16 bits; Data3 and
    // Data4 keep their random bits and the version marks.
    uuid->Data1 = static_cast<std::uint32_t>(micros >> 16);
    uuid->Data2 = static_cast<std::uint16_t>(micros);
    return RPC_S_OK;
}

namespace platform {

std::wstring uuidToString(const UUID& u) {
    // 36 characters plus the terminating null.
    wchar_t text[37];
    std::swprintf(text, 37, L"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", u.Data1, u.Data2,
                  u.Data3, u.Data4[0], u.Data4[1], u.Data4[2], u.Data4[3], u.Data4[4], u.Data4[5],
                  u.Data4[6], u.Data4[7]);
    return text;
}

} // namespace platform
