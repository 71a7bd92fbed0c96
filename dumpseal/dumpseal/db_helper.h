// The server's key pair in the product database: the row "bu_cert_id" of the table misc names
// the certificates row that holds the pair.
#pragma once

#include <cstdint>
#include <string>

#include "dumpseal/dumpseal/keypair_store.h"

class KDXDatabase;

namespace tovix {

// Run one statement on a connection of their own and never throw: a failure is left in the
// text getLastDbError returns (empty after a success).
std::string KDX_QueryDbValue(const std::string& statement);
void KDX_ExecuteDb(const std::string& statement, int32_t* insertId = nullptr);
// The same on an open connection (for statements inside one transaction).
std::string KDX_QueryDbValue(KDXDatabase& db, const std::string& statement);
void KDX_ExecuteDb(KDXDatabase& db, const std::string& statement, int32_t* insertId = nullptr);

class DbHelper : public KeypairStore {
public:
    // The id of the key-pair row; CertificateNotFoundError when misc names none.
    int32_t getCertificateId();
    // A column of the key-pair row; CertificateNotFoundError when it is missing or empty.
    std::string getServerCertificateField(const std::string& column);
    Keypair getServerCertificate() override;
    // One transaction on one connection: the old row goes, the new one comes and misc names
    // it, or nothing changes. The private key never reaches a log or an error text.
    void StoreServerKeypair(const std::string& privateKeyPem,
                            const std::string& publicKeyPem) override;
};

// Every run of characters of the text that repeats a part of the PEM's base64 body, replaced
// by "*".
std::string maskKeyBytes(const std::string& text, const std::string& pem);

} // namespace tovix

std::string getLastDbError();
