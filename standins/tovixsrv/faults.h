// Faults tovixsrv can inject, for tests of its clients.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tovixsrv {

struct Faults {
    // Every getter answers an error item with this text.
    std::optional<std::wstring> errorText;
    // Every request is answered with exactly these reply bytes.
    std::optional<std::string> rawReply;
    // Announced as the reply length instead of the real one.
    std::optional<std::uint32_t> announcedLength;
    // The request with this number (counted from 1 over all connections) gets no answer: its
    // connection is dropped.
    unsigned dropAtRequest = 0;
    // A pause before every answer.
    unsigned delayMs = 0;
    // Strings are answered in 8-bit characters (size byte 1).
    bool narrowStrings = false;
};

} // namespace tovixsrv
