/*
 * Implements the protocol buffer. Writing appends length-prefixed items to a malloc/realloc buffer
 * that grows in 16-byte steps. Reading moves position_ forward through the first size_ bytes.
 * readBlobItem decodes a length, turns the error marker into a vexception carrying the service's
 * string, and allocates only after checking that enough bytes remain. readStringItem builds on it
 * and decodes by the character-size byte. The destructor frees the buffer with free, whether it
 * was grown here or taken over from a received reply.
 */
#include "sysint/vserializer.h"

#include "platform/text.h"
#include "runtime/text.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr std::uint32_t kErrorItem = 0xFFFFFFFF;

// Assembled from single bytes, independent of host order: 05 00 00 00 gives 5.
std::uint32_t fromLittleEndian(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void toLittleEndian(std::uint32_t value, unsigned char* bytes) {
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace

vserializer::vserializer(void* data, unsigned size)
    : data_(static_cast<unsigned char*>(data)), size_(size), capacity_(size) {}

vserializer::~vserializer() {
    std::free(data_);
}

void vserializer::appendBytes(const void* bytes, unsigned n) {
    if (n == 0)
        return;
    // Keeps size_ + n + 15 within 32 bits, so neither needed nor the rounding below can wrap.
    if (n > std::numeric_limits<std::uint32_t>::max() - 15 - size_)
        throwOutOfMemory();
    const std::uint32_t needed = size_ + n;
    if (needed > capacity_) {
        // Rounds up to a multiple of 16: needed 21 gives 32, needed 32 stays 32.
        const std::uint32_t capacity = (needed + 15) & ~std::uint32_t{15};
        // realloc on a null data_ allocates afresh; on failure the old buffer stays in place and
        // is still freed by the destructor.
        void* grown = std::realloc(data_, capacity);
        if (grown == nullptr)
            throwOutOfMemory();
        data_ = static_cast<unsigned char*>(grown);
        capacity_ = capacity;
    }
    std::memcpy(data_ + size_, bytes, n);
    size_ = needed;
}

void vserializer::writeBlob(unsigned n, const void* bytes, bool raw) {
    if (!raw) {
        unsigned char length[4];
        toLittleEndian(n, length);
        appendBytes(length, 4);
    }
    appendBytes(bytes, n);
}

void vserializer::writeString(const std::wstring& text) {
    const std::string units = platform::wideToUtf16leBytes(text);
    unsigned char header[5];
    // The count is 1 plus the byte length, not the character count: "ab" is 4 bytes, so the header
    // is 05 00 00 00 02.
    toLittleEndian(static_cast<std::uint32_t>(units.size() + 1), header);
    header[4] = 2;
    appendBytes(header, 5);
    appendBytes(units.data(), static_cast<unsigned>(units.size()));
}

void vserializer::append(const vserializer& other) {
    appendBytes(other.data_, other.size_);
}

const void* vserializer::data(unsigned* size) const {
    if (size != nullptr)
        *size = size_;
    return data_;
}

void vserializer::read(unsigned n, void* destination) {
    // Compared as "n > what is left" so that a huge n cannot wrap around the check.
    if (n > size_ - position_)
        throw invalidprotocol(L"Unexpected end of data when read from serializer.");
    // With n 0 nothing is copied, so a null data_ or destination never reaches memcpy.
    if (n != 0)
        std::memcpy(destination, data_ + position_, n);
    position_ += n;
}

void* vserializer::readBlob(unsigned* n) {
    return readBlobItem(n, true);
}

void* vserializer::readBlobItem(unsigned* n, bool errorItemAllowed) {
    unsigned char length[4];
    read(4, length);
    *n = fromLittleEndian(length);
    // *n is set before the check, so the caller sees the marker's value even when this throws.
    if (*n == kErrorItem) {
        // An error item's text is one plain string; an error inside it is malformed too.
        std::wstring text;
        try {
            if (!errorItemAllowed)
                throw invalidprotocol(L"Unexpected error item inside an error item.");
            text = readStringItem(false);
        } catch (const vexception&) {
            // invalidprotocol is itself a vexception, so the nested-error throw above is also
            // replaced by this single message.
            throw invalidprotocol(L"Double exception on read from serializer");
        }
        // Thrown outside the try, so the service's text is not rewrapped as a protocol error.
        throw vexception(text);
    }
    // A zero length allocates nothing; readBlob's caller gets null.
    if (*n == 0)
        return nullptr;
    // Checked before allocating, so an announced length far beyond the data allocates nothing.
    if (*n > size_ - position_)
        throw invalidprotocol(L"Unexpected end of data when read from serializer.");
    void* buffer = std::malloc(*n);
    if (buffer == nullptr)
        throwOutOfMemory();
    read(*n, buffer);
    return buffer;
}

std::wstring vserializer::readString() {
    return readStringItem(true);
}

std::wstring vserializer::readStringItem(bool errorItemAllowed) {
    unsigned n = 0;
    unsigned char* bytes = static_cast<unsigned char*>(readBlobItem(&n, errorItemAllowed));
    // A zero-length item has no character-size byte, so a string cannot be empty at the item
    // level.
    if (bytes == nullptr)
        throw invalidprotocol(L"Unexpected end of data when read C-string from serializer.");
    // Frees the buffer on every return and every throw below.
    struct Free {
        void* p;
        ~Free() { std::free(p); }
    } owner{bytes};
    const char* characters = reinterpret_cast<const char*>(bytes + 1);
    switch (bytes[0]) {
    case 1:
        return wstr(std::string(characters, n - 1), CP_ACP);
    case 2:
        // An odd trailing byte is dropped: n 6 leaves 5 bytes, of which 4 are used, giving two
        // UTF-16 units.
        return platform::utf16leBytesToWide(std::string_view(characters, (n - 1) / 2 * 2));
    default:
        throw invalidprotocol(L"Unsupported char size when read C-string from serializer.");
    }
}
