#include "dumpseal/dumpseal_lib/rsa_keys.h"

#include <gtest/gtest.h>

#include <functional>
#include <openssl/core_names.h>

#include "dumpseal/dumpseal_lib/base64.h"
#include "test_support.h"

namespace {

using dumpseal_test::failureText;
using dumpseal_test::fixture;

tovix::Digest digestOf(const std::string& text) {
    tovix::Digest digest;
    digest.update(text.data(), text.size());
    digest.getValue();
    return digest;
}

std::string decodedText(const std::string& base64) {
    const auto bytes = base64Decode(base64);
    return std::string(bytes.begin(), bytes.end());
}

TEST(RsaKeys, GeneratedPairLoadsAndSigns) {
    const auto [privatePem, publicPem] = tovix::generateServerKeypair();
    EXPECT_EQ(privatePem.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(publicPem.rfind("-----BEGIN RSA PUBLIC KEY-----\n", 0), 0u);

    RsaKey privateKey = loadPrivateKey(privatePem);
    RsaKey publicKey = loadPublicKey(publicPem);
    ASSERT_TRUE(privateKey);
    ASSERT_TRUE(publicKey);
    EXPECT_EQ(EVP_PKEY_get_bits(publicKey.get()), 1024);
    BIGNUM* e = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(publicKey.get(), OSSL_PKEY_PARAM_RSA_E, &e), 1);
    EXPECT_EQ(BN_get_word(e), 65537u);
    BN_free(e);

    tovix::Digest digest = digestOf("dump bytes");
    const std::string signature = tovix::countSignature(digest, privatePem);
    EXPECT_EQ(tovix::verifySignature(digest, signature, publicPem), 1);
    EXPECT_EQ(tovix::verifySignature(digest, signature, fixture("key2_public.pem")), 0);
    tovix::Digest other = digestOf("other bytes");
    EXPECT_EQ(tovix::verifySignature(other, signature, publicPem), 0);
}

TEST(RsaKeys, SignatureChecksInBothPublicKeyForms) {
    tovix::Digest digest = digestOf("dump bytes");
    const std::string signature = tovix::countSignature(digest, fixture("key1_private.pem"));
    EXPECT_EQ(signature.size(), 174u); // 172 characters in lines of 71, 71 and 30
    EXPECT_EQ(tovix::verifySignature(digest, signature, fixture("key1_public.pem")), 1);
    EXPECT_EQ(tovix::verifySignature(digest, signature, fixture("key1_public_spki.pem")), 1);

    // Line feeds and blanks of the text do not matter.
    std::string spread;
    for (char c : signature)
        spread += std::string(1, c) + (c == '\n' ? "" : " \r\n");
    EXPECT_EQ(tovix::verifySignature(digest, spread, fixture("key1_public.pem")), 1);
}

TEST(RsaKeys, ModulusAndExponentTextsForTheBlock) {
    for (const char* form : {"key1_public.pem", "key1_public_spki.pem"}) {
        std::string modulus, exponent;
        tovix::composePublickey(fixture(form), modulus, exponent);
        EXPECT_EQ(exponent, "MTAwMDE=");
        EXPECT_EQ(decodedText(exponent), "10001");
        const std::string hex = decodedText(modulus);
        EXPECT_EQ(hex.size(), 256u);
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
        EXPECT_EQ(modulus.size(), 344u + 4u); // four full lines and one of 60
    }
    BIGNUM* zero = BN_new();
    EXPECT_EQ(decodedText(tovix::extractPartOfPublicKey(zero)), "0");
    BN_free(zero);
}

TEST(RsaKeys, BadKeyTextsFailWithTheirMessages) {
    tovix::Digest digest = digestOf("x");
    const std::string signature = tovix::countSignature(digest, fixture("key1_private.pem"));
    const std::string garbled =
        "-----BEGIN RSA PUBLIC KEY-----\nnonsense\n-----END RSA PUBLIC KEY-----\n";
    std::string modulus, exponent;
    struct Case {
        std::function<void()> action;
        std::string expected;
    };
    const Case cases[] = {
        {[&] { tovix::countSignature(digest, ""); }, "SignError: Can't initialize RSA private key"},
        {[&] { tovix::countSignature(digest, garbled); },
         "SignError: Can't initialize RSA private key"},
        {[&] { tovix::countSignature(digest, fixture("key1_public.pem")); },
         "SignError: Can't initialize RSA private key"},
        {[&] { tovix::composePublickey("", modulus, exponent); },
         "SignError: Cannot read public key"},
        {[&] { tovix::composePublickey(garbled, modulus, exponent); },
         "SignError: Cannot read public key"},
        {[&] { tovix::verifySignature(digest, signature, ""); },
         "VerifyError: Cannot create RSA public key instance"},
        {[&] { tovix::verifySignature(digest, signature, garbled); },
         "VerifyError: Cannot create RSA public key instance"},
        {[&] { tovix::verifySignature(digest, "\n==", fixture("key1_public.pem")); },
         "VerifyError: Cannot base64 decode signature"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureText(c.action), c.expected);
}

TEST(RsaKeys, EncryptedPrivateKeyIsRefusedWithoutPrompting) {
    // An encrypted key would need a pass phrase; loading must fail, never ask a terminal.
    const std::string encrypted = dumpseal_test::runCommand(
        "openssl rsa -in '" DUMPSEAL_FIXTURES
        "/key1_private.pem' -aes128 -passout pass:secret 2>/dev/null </dev/null");
    ASSERT_NE(encrypted.find("ENCRYPTED"), std::string::npos);
    EXPECT_FALSE(loadPrivateKey(encrypted));
}

} // namespace
