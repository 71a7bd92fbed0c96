// Where the server's backup signing key pair is kept.
#pragma once

#include <string>
#include <utility>

namespace tovix {

// (private key PEM, public key PEM).
using Keypair = std::pair<std::string, std::string>;

class KeypairStore {
public:
    virtual ~KeypairStore() = default;
    // The stored pair; CertificateNotFoundError when none is stored (or it is incomplete),
    // DatabaseError when the store cannot be read.
    virtual Keypair getServerCertificate() = 0;
    // Replaces the stored pair as one change: afterwards either the new pair or the old one is
    // stored, never neither. DatabaseError on failure.
    virtual void StoreServerKeypair(const std::string& privateKeyPem,
                                    const std::string& publicKeyPem) = 0;
};

} // namespace tovix
