#include "dumpseal/dumpseal/key_commands.h"

#include <boost/format.hpp>

#include <chrono>
#include <fstream>

#include "dumpseal/commons/error_kinds.h"
#include "dumpseal/commons/session.h"
#include "dumpseal/dumpseal/machine_lock.h"
#include "dumpseal/dumpseal_lib/rsa_keys.h"
#include "dumpseal/dumpseal_lib/sign_dump.h"
#include "dumpseal/dumpseal_lib/verify_dump.h"

namespace tovix {

const char* const kKeypairLockName = "TovixBackupSignKeypair";

namespace {

// Generating and storing a pair takes well under a second; a holder that keeps the lock this
// long is stuck.
const std::chrono::seconds kKeypairLockTimeout(120);

// The generate command for a caller that holds the key-pair lock.
void generateSignLocked(KeypairStore& store) {
    const Keypair keys = generateServerKeypair();
    store.StoreServerKeypair(keys.first, keys.second);

    const std::string path = files::getProductRootDir() + "/admin/htdocs/bu_pubkey.txt";
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    if (!file)
        TOVIX_THROW(GenerationError) % ("Unable to save certificate to " + path);
    file << boost::format(
                "Public key which may be used to verify dumps made from this host\n\n%1%\n") %
                keys.second;
    file.close();
    if (!file)
        TOVIX_THROW(GenerationError) % ("Unable to save certificate to " + path);
}

} // namespace

void generateSign(KeypairStore& store) {
    MachineLock lock(kKeypairLockName, kKeypairLockTimeout);
    generateSignLocked(store);
}

} // namespace tovix

std::string getCertificateText(tovix::KeypairStore& store) {
    const tovix::Keypair keys = store.getServerCertificate();
    return (boost::format("%1%\n\n%2%") % keys.first % keys.second).str();
}

void ensureServerKeypair(tovix::KeypairStore& store) {
    // Checked again under the lock: another run may have stored a pair meanwhile.
    try {
        store.getServerCertificate();
        return;
    } catch (const tovix::Exc<&tovix::CertificateNotFoundError>&) {
    }
    tovix::MachineLock lock(tovix::kKeypairLockName, tovix::kKeypairLockTimeout);
    try {
        store.getServerCertificate();
    } catch (const tovix::Exc<&tovix::CertificateNotFoundError>&) {
        tovix::generateSignLocked(store);
    }
}

void signDumpCommand(tovix::KeypairStore& store, const std::vector<std::string>& paths) {
    const tovix::Keypair keys = store.getServerCertificate();
    tovix::signDumpFile(paths, keys.first, keys.second);
}

void verifyDumpCommand(tovix::KeypairStore& store, const std::vector<std::string>& paths) {
    const tovix::Keypair keys = store.getServerCertificate();
    tovix::verifyDumpFile(paths, keys.second);
}
