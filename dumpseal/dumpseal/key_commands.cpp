#include "dumpseal/dumpseal/key_commands.h"

#include <boost/format.hpp>

#include <chrono>
#include <fstream>
#include <sstream>

#include "dumpseal/commons/error_kinds.h"
#include "dumpseal/commons/session.h"
#include "dumpseal/dumpseal/machine_lock.h"
#include "dumpseal/dumpseal/run.h"
#include "dumpseal/dumpseal_lib/rsa_keys.h"
#include "dumpseal/dumpseal_lib/sign_dump.h"
#include "dumpseal/dumpseal_lib/verify_dump.h"
#include "platform/file_replacement.h"

namespace tovix {

const char* const kKeypairLockName = "TovixBackupSignKeypair";

namespace {

// Generating and storing a pair takes well under a second; a holder that keeps the lock this
// long is stuck.
const std::chrono::seconds kKeypairLockTimeout(120);

std::string publicKeyFilePath() {
    return files::getProductRootDir() + "/admin/htdocs/bu_pubkey.txt";
}

std::string publicKeyFileText(const std::string& publicKey) {
    return (boost::format(
                "Public key which may be used to verify dumps made from this host\n\n%1%\n") %
            publicKey)
        .str();
}

// Replaces the public key file whole (readable by the web server), so that a run killed
// meanwhile leaves the old file or none, never a cut one.
void writePublicKeyFile(const std::string& publicKey) {
    const std::string path = publicKeyFilePath();
    if (!platform::replaceFile(path, publicKeyFileText(publicKey), 0644))
        TOVIX_THROW(GenerationError) % ("Unable to save certificate to " + path);
}

// The generate command for a caller that holds the key-pair lock.
void generateSignLocked(KeypairStore& store) {
    const Keypair keys = generateServerKeypair();
    store.StoreServerKeypair(keys.first, keys.second);
    writePublicKeyFile(keys.second);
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

void ensurePublicKeyFile(tovix::KeypairStore& store) {
    // Under the pair's lock and from the pair stored now: a `generate` meanwhile has stored its
    // pair and written its key, which an older copy of the pair must not overwrite.
    tovix::MachineLock lock(tovix::kKeypairLockName, tovix::kKeypairLockTimeout);
    const std::string publicKey = store.getServerCertificate().second;
    std::ifstream in(tovix::publicKeyFilePath(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (in && text.str() == tovix::publicKeyFileText(publicKey))
        return;
    tovix::writePublicKeyFile(publicKey);
}

void signDumpCommand(tovix::KeypairStore& store, const std::vector<std::string>& paths) {
    const tovix::Keypair keys = store.getServerCertificate();
    tovix::signDumpFile(paths, keys.first, keys.second);
    // A run that made the pair and was killed before its file, or a file changed since: the
    // stored pair's key is written again. The dump is signed either way.
    try {
        ensurePublicKeyFile(store);
    } catch (const tovix::ExTraceable& e) {
        logErrorMessage(e.what());
    }
}

void verifyDumpCommand(tovix::KeypairStore& store, const std::vector<std::string>& paths) {
    const tovix::Keypair keys = store.getServerCertificate();
    tovix::verifyDumpFile(paths, keys.second);
}
