// Verifying a signed backup dump against the server's public key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dumpseal/commons/xml_parse.h"
#include "dumpseal/dumpseal_lib/dump_stream.h"

namespace tovix {

// The values of a signature block, as parsed (base64 line feeds included).
class SignatureData {
public:
    SignatureData(std::string digestValue, std::string signatureValue, std::string modulus,
                  std::string exponent)
        : digestValue_(std::move(digestValue)), signatureValue_(std::move(signatureValue)),
          modulus_(std::move(modulus)), exponent_(std::move(exponent)) {}
    std::string getDigestValue() const { return digestValue_; }
    std::string getSignatureValue() const { return signatureValue_; }
    std::string getModulus() const { return modulus_; }
    std::string getExponent() const { return exponent_; }

private:
    std::string digestValue_;
    std::string signatureValue_;
    std::string modulus_;
    std::string exponent_;
};

// Reads DigestValue, SignatureValue, Modulus and Exponent of a block whose root was taken
// with initFileDoc; a missing element is a WrongSignatureDataError.
std::shared_ptr<SignatureData> parseSignXml(const tXmlQmtDocument& document);

// Returns when the dump's last signature block is the server's signature of the bytes before
// it; throws otherwise.
void verifyDumpFile(const DumpVolumes& paths, const std::string& publicKeyPem);

} // namespace tovix

// The signature block at the end of the last volume (searched in its last 4096 bytes) and its
// byte position there; an empty text and no position when there is none.
std::string findSignatureBlock(const std::string& lastVolume, std::optional<uint64_t>& blockOffset);
