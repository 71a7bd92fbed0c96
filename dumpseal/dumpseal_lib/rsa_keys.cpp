/*
 * Handles the server's RSA key pair through OpenSSL's EVP, encoder and decoder interfaces. It
 * generates the pair as PEM texts, loads private and public keys from PEM, and signs or checks a
 * precomputed SHA-1 digest with PKCS #1 v1.5. It also turns the public modulus and exponent into
 * the base64 texts of the signature block. Each OpenSSL object is held by a unique_ptr with a
 * matching free functor, so an early return or a throw still releases it. Signing and checking
 * build their contexts through one helper, so both use the same padding and digest setting.
 */
#include "dumpseal/dumpseal_lib/rsa_keys.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <vector>

#include "dumpseal/commons/error_kinds.h"
#include "dumpseal/dumpseal_lib/base64.h"

namespace {

const int kKeyBits = 1024;
const unsigned kPublicExponent = 65537;
// Read size for drain; a memory BIO hands out its contents in pieces of at most this many bytes.
const int kBioChunk = 65536;

// The stored keys are never encrypted: a key that asks for a pass phrase does not load.
int refusePassphrase(char*, int, int, void*) {
    // A negative return makes the PEM reader fail instead of prompting on the terminal.
    return -1;
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
struct BnFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using BigNum = std::unique_ptr<BIGNUM, BnFree>;
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Reads the BIO empty.
std::string drain(BIO* bio) {
    // Reading removes the bytes from the memory BIO. BIO_read returns 0 or less once the BIO is
    // empty, which ends the loop and leaves the same BIO ready for the next PEM text.
    std::string text;
    std::vector<char> piece(kBioChunk);
    int got;
    while ((got = BIO_read(bio, piece.data(), kBioChunk)) > 0)
        text.append(piece.data(), got);
    return text;
}

// Writes `selection` of the key in PEM form with the given structure into the BIO.
bool writePem(BIO* bio, EVP_PKEY* key, int selection, const char* structure) {
    // A context with no encoders means the key cannot be written in that structure. Counting them
    // turns that case into a failure rather than an empty write.
    OSSL_ENCODER_CTX* encoder =
        OSSL_ENCODER_CTX_new_for_pkey(key, selection, "PEM", structure, nullptr);
    const bool ok = encoder && OSSL_ENCODER_CTX_get_num_encoders(encoder) > 0 &&
                    OSSL_ENCODER_to_bio(encoder, bio) == 1;
    OSSL_ENCODER_CTX_free(encoder);
    return ok;
}

// The RSA public key of a PEM text with the given structure, or null.
RsaKey decodePublicKey(const std::string& pem, const char* structure) {
    // A length of -1 makes the BIO take the text up to its terminating null.
    Bio bio(BIO_new_mem_buf(pem.c_str(), -1));
    if (!bio)
        return nullptr;
    EVP_PKEY* key = nullptr;
    // The decoder sets key only when decoding succeeds. A failed or impossible decode leaves it
    // null, and the function then returns null.
    OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(
        &key, "PEM", structure, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
    if (decoder)
        OSSL_DECODER_from_bio(decoder, bio.get());
    OSSL_DECODER_CTX_free(decoder);
    RsaKey result(key);
    if (result && !EVP_PKEY_is_a(result.get(), "RSA"))
        result.reset();
    return result;
}

// A signing or checking context for PKCS #1 v1.5 with SHA-1 over a precomputed digest.
PkeyCtx rsaSha1Context(EVP_PKEY* key, bool forSigning) {
    // Because SHA-1 is set as the signature digest, OpenSSL wraps the 20 raw digest bytes in a
    // DigestInfo before padding. Callers therefore pass the finished digest, not the data.
    PkeyCtx context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!context)
        return nullptr;
    const int init =
        forSigning ? EVP_PKEY_sign_init(context.get()) : EVP_PKEY_verify_init(context.get());
    // The first failing step ends the chain with null, and the context is freed by its holder.
    if (init != 1 || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha1()) != 1)
        return nullptr;
    return context;
}

} // namespace

// The private key is written in the bare RSA form ("RSA PRIVATE KEY") and the public key in the
// bare RSA form ("RSA PUBLIC KEY"); the SubjectPublicKeyInfo form is read as well.
RsaKey loadPrivateKey(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.c_str(), -1));
    if (!bio)
        return nullptr;
    // The PEM reader accepts any private key type it recognises; a key that is not RSA is dropped
    // after loading.
    RsaKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr));
    if (key && !EVP_PKEY_is_a(key.get(), "RSA"))
        key.reset();
    return key;
}

RsaKey loadPublicKey(const std::string& pem) {
    // The bare RSA form, which generateServerKeypair writes, is tried first. Its failure leaves
    // errors queued, and they are cleared so they do not show up in a later opensslErrorText.
    if (RsaKey key = decodePublicKey(pem, "type-specific"))
        return key;
    ERR_clear_error();
    return decodePublicKey(pem, "SubjectPublicKeyInfo");
}

namespace tovix {

std::pair<std::string, std::string> generateServerKeypair() {
    // The steps are joined in one condition, so the first failure short-circuits and throws with
    // the queued OpenSSL errors. generated stays null unless generation succeeded.
    PkeyCtx context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* generated = nullptr;
    BigNum exponent(BN_new());
    if (!context || !exponent || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), kKeyBits) != 1 ||
        BN_set_word(exponent.get(), kPublicExponent) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) != 1 ||
        EVP_PKEY_generate(context.get(), &generated) != 1)
        TOVIX_THROW(RsaKeyGenerationError) % ("Can't generate keypair: " + opensslErrorText());
    RsaKey key(generated);

    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio)
        TOVIX_THROW(RsaKeyGenerationError) % ("Can't generate keypair: " + opensslErrorText());
    // One memory BIO is used for both texts: drain empties it after each write, so the private and
    // public PEM come out separately.
    writePem(bio.get(), key.get(), EVP_PKEY_KEYPAIR, "type-specific");
    std::string privatePem = drain(bio.get());
    writePem(bio.get(), key.get(), EVP_PKEY_PUBLIC_KEY, "type-specific");
    std::string publicPem = drain(bio.get());
    return {std::move(privatePem), std::move(publicPem)};
}

std::string countSignature(Digest& digest, const std::string& privateKeyPem) {
    RsaKey key = loadPrivateKey(privateKeyPem);
    if (!key)
        TOVIX_THROW(SignError) % "Can't initialize RSA private key";
    // The buffer is sized to the key's modulus in bytes, 128 for a 1024-bit key. A size of 0 means
    // the size could not be determined.
    std::vector<unsigned char> signature(static_cast<size_t>(EVP_PKEY_get_size(key.get())));
    if (signature.empty())
        TOVIX_THROW(SignError) % "Can't initialize signature";

    PkeyCtx context = rsaSha1Context(key.get(), true);
    // On input, length is the buffer's capacity; EVP_PKEY_sign replaces it with the number of
    // bytes written.
    size_t length = signature.size();
    if (!context || EVP_PKEY_sign(context.get(), signature.data(), &length, digest.getValue(),
                                  digest.size()) != 1)
        TOVIX_THROW(SignError) % ("Can't sign dump. " + opensslErrorText());
    return base64Encode(signature.data(), length);
}

int verifySignature(Digest& digest, const std::string& signatureBase64,
                    const std::string& publicKeyPem) {
    RsaKey key = loadPublicKey(publicKeyPem);
    if (!key)
        TOVIX_THROW(VerifyError) % "Cannot create RSA public key instance";
    // Text that decodes to no bytes is a VerifyError. A signature that decodes but does not match
    // reaches the check and gives 0.
    const std::vector<unsigned char> signature = base64Decode(signatureBase64);
    if (signature.empty())
        TOVIX_THROW(VerifyError) % "Cannot base64 decode signature";

    PkeyCtx context = rsaSha1Context(key.get(), false);
    // A context that cannot be built counts as a failed check, not as an error.
    const int result = context ? EVP_PKEY_verify(context.get(), signature.data(), signature.size(),
                                                 digest.getValue(), digest.size())
                               : 0;
    ERR_clear_error(); // a failed check queues its reason; it is not an error of ours
    // EVP_PKEY_verify returns 1 on a match, 0 on a mismatch and a negative value on error;
    // everything except 1 becomes 0.
    return result == 1 ? 1 : 0;
}

void composePublickey(const std::string& publicKeyPem, std::string& modulus,
                      std::string& exponent) {
    RsaKey key = loadPublicKey(publicKeyPem);
    if (!key)
        TOVIX_THROW(SignError) % "Cannot read public key";
    // EVP_PKEY_get_bn_param allocates a BIGNUM the caller owns. Each one is taken over by BigNum
    // right after success, so a throw while reading the exponent still frees the modulus.
    BIGNUM* n = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n) != 1)
        TOVIX_THROW(SignError) % "Cannot read modulus from public key";
    BigNum modulusNumber(n);
    BIGNUM* e = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e) != 1)
        TOVIX_THROW(SignError) % "Cannot read exponent from public key";
    BigNum exponentNumber(e);
    modulus = extractPartOfPublicKey(modulusNumber.get());
    exponent = extractPartOfPublicKey(exponentNumber.get());
}

std::string extractPartOfPublicKey(const BIGNUM* number) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio)
        TOVIX_THROW(SignError) % "Cannot extract modulus from public key";
    // BN_print writes the number as hexadecimal text, and that text is what gets base64 encoded.
    // For example, exponent 65537 prints as 10001, which encodes as MTAwMDE=.
    BN_print(bio.get(), number);
    const std::string hex = drain(bio.get());
    // No text from BN_print is treated as a failure to read the number.
    if (hex.empty())
        TOVIX_THROW(SignError) % "Cannot extract modulus from public key";
    return base64Encode(reinterpret_cast<const unsigned char*>(hex.data()), hex.size());
}

} // namespace tovix
