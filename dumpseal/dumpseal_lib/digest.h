// SHA-1 digest through OpenSSL's message-digest interface.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tovix {

class Digest {
public:
    Digest(); // throws DigestCalculationError
    void update(const void* data, size_t length);
    // The finished digest (finished on the first call; later calls return the same bytes).
    const unsigned char* getValue();
    size_t size() const; // 20

private:
    std::shared_ptr<EVP_MD_CTX> context_;
    std::vector<unsigned char> value_;
};

} // namespace tovix

// Every error queued by OpenSSL, one per line; the queue is empty afterwards.
std::string opensslErrorText();
