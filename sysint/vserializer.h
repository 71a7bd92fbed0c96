// Request bodies and replies of the management-service protocol: a growable buffer of items
// (all integers 32-bit little-endian):
//   blob    n, then n bytes
//   string  n = 1 + byte length, one byte character size (1: ANSI code page, 2: UTF-16LE),
//           then the characters without terminator
//   error   0xFFFFFFFF, then a string item with the service's text (replies only)
// Reading never goes past the data: a malformed reply raises vserializer::invalidprotocol.
#pragma once

#include "runtime/vexception.h"

#include <cstdint>
#include <string>

class vserializer {
public:
    class invalidprotocol : public vexception {
    public:
        explicit invalidprotocol(std::wstring message) : vexception(std::move(message)) {}
    };

    // An empty buffer, for building a request.
    vserializer() = default;
    // Takes over a received buffer allocated with malloc.
    vserializer(void* data, unsigned size);
    ~vserializer();
    vserializer(const vserializer&) = delete;
    vserializer& operator=(const vserializer&) = delete;

    // A blob item; with raw only the bytes, without the length (nothing when n is 0).
    void writeBlob(unsigned n, const void* bytes, bool raw = false);
    // A string item with character size 2.
    void writeString(const std::wstring& text);
    void append(const vserializer& other);

    const void* data(unsigned* size) const;

    // The next n bytes.
    void read(unsigned n, void* destination);
    // The next blob's bytes in a malloc'ed buffer owned by the caller (null when n is 0). An
    // error item raises a vexception with the service's text.
    void* readBlob(unsigned* n);
    std::wstring readString();

private:
    void appendBytes(const void* bytes, unsigned n);
    void* readBlobItem(unsigned* n, bool errorItemAllowed);
    std::wstring readStringItem(bool errorItemAllowed);

    unsigned char* data_ = nullptr;
    std::uint32_t position_ = 0;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
};
