/*
 * Computes a SHA-1 digest through an OpenSSL EVP context. update feeds data, and getValue
 * finalizes once and caches the result for later calls. Every OpenSSL failure throws
 * DigestCalculationError with the drained OpenSSL error queue appended.
 */
#include "dumpseal/dumpseal_lib/digest.h"

#include <openssl/err.h>

#include "dumpseal/commons/error_kinds.h"

namespace tovix {

// The context is owned by a unique_ptr whose deleter is EVP_MD_CTX_free.
Digest::Digest() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!context_)
        TOVIX_THROW(DigestCalculationError) % "Cannot create digest context" % opensslErrorText();
    if (EVP_DigestInit_ex(context_.get(), EVP_sha1(), nullptr) != 1)
        TOVIX_THROW(DigestCalculationError) % "Cannot set up digest type" % opensslErrorText();
}

void Digest::update(const void* data, size_t length) {
    if (EVP_DigestUpdate(context_.get(), data, length) != 1)
        TOVIX_THROW(DigestCalculationError) % "Cannot update digest" % opensslErrorText();
}

const unsigned char* Digest::getValue() {
    // A non-empty value means the digest is already final, so it is not finalized twice.
    if (!value_.empty())
        return value_.data();
    value_.resize(size());
    if (EVP_DigestFinal_ex(context_.get(), value_.data(), nullptr) != 1) {
        // Clearing keeps an empty value_ meaning "not yet final".
        value_.clear();
        TOVIX_THROW(DigestCalculationError) % "Cannot retrieve digest value" % opensslErrorText();
    }
    return value_.data();
}

size_t Digest::size() const {
    return static_cast<size_t>(EVP_MD_CTX_get_size(context_.get()));
}

} // namespace tovix

std::string opensslErrorText() {
    std::string text;
    // Draining the queue puts one line per error code into the text and leaves no stale errors for
    // later messages. An empty queue gives an empty text.
    while (unsigned long code = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        text += line;
        text += '\n';
    }
    return text;
}
