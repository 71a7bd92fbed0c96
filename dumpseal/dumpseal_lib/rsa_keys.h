// The server's RSA key pair as PEM texts, and signing and checking a SHA-1 dump digest with it
// (PKCS #1 v1.5).
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <utility>

#include "dumpseal/dumpseal_lib/digest.h"

struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using RsaKey = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

// The RSA private key of a PEM text (never prompts for a pass phrase); null when it does not load.
RsaKey loadPrivateKey(const std::string& pem);
// The RSA public key of a PEM text in the bare RSA form or the SubjectPublicKeyInfo form;
// null when it loads in neither.
RsaKey loadPublicKey(const std::string& pem);

namespace tovix {

// A new 1024-bit key pair with exponent 65537: (private key PEM, public key PEM).
std::pair<std::string, std::string> generateServerKeypair();

// The base64 text of the signature of the digest's value.
std::string countSignature(Digest& digest, const std::string& privateKeyPem);

// 1 when `signatureBase64` is a valid signature of the digest under the key, else 0.
int verifySignature(Digest& digest, const std::string& signatureBase64,
                    const std::string& publicKeyPem);

// The Modulus and Exponent texts of the signature block.
void composePublickey(const std::string& publicKeyPem, std::string& modulus, std::string& exponent);

// The base64 encoding of the number's upper-case hexadecimal text.
std::string extractPartOfPublicKey(const BIGNUM* number);

} // namespace tovix
