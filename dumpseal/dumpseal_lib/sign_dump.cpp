/*
 * Builds the XML signature block for a dump and appends it to the last volume. The volumes are
 * checked and all their bytes digested; the digest is signed with the RSA key functions. The
 * base64 digest, signature, modulus and exponent are then spliced between fixed text pieces.
 * appendToVolume writes the block at the end of the last volume. On any write, sync or close
 * failure it truncates the volume back to its size before the write. The verifier finds the block
 * by its opening tag and digests only the bytes before it, so the block must be the last thing in
 * the last volume.
 */
#include "dumpseal/dumpseal_lib/sign_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dumpseal/commons/error_kinds.h"
#include "dumpseal/dumpseal_lib/base64.h"
#include "dumpseal/dumpseal_lib/rsa_keys.h"

namespace tovix {

// Exported so the verifier queries the block's elements under the same namespace that kBlockHead
// writes.
const char* const kXmlSignatureNamespace = "http://www.w3.org/2000/09/xmldsig#";

namespace {

// The block is these pieces in order, with the digest, signature, modulus and exponent placed
// between them. The head begins with the exact text the verifier searches for, so the two must
// stay in step.
const char* const kBlockHead =
    "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">\n"
    "<SignedInfo>\n"
    "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>\n"
    "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>\n"
    "<Reference>\n"
    "<Transforms>\n"
    "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>\n"
    "</Transforms>\n"
    "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>\n"
    "<DigestValue>";
const char* const kAfterDigest = "</DigestValue>\n"
                                 "</Reference>\n"
                                 "</SignedInfo>\n"
                                 "<SignatureValue>";
const char* const kAfterSignature = "</SignatureValue>\n"
                                    "<KeyInfo><KeyName>kdxbackup.pem</KeyName>\n"
                                    "<RSAKeyValue>\n"
                                    "<Modulus>";
const char* const kAfterModulus = "</Modulus>\n"
                                  "<Exponent>";
const char* const kBlockTail = "</Exponent>\n"
                               "</RSAKeyValue>\n"
                               "</KeyInfo>\n"
                               "</Signature>";

// Writes all of `text` at the end of `path`; on failure the file is cut back to its old size.
void appendToVolume(const std::string& path, const std::string& text) {
    // O_APPEND makes every write land at the current end of the volume.
    const int file = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (file < 0)
        TOVIX_THROW(SignError) % ("Unable to save sign to" + path);
    // The size before writing is the length the volume is cut back to on failure.
    struct stat before {};
    if (::fstat(file, &before) != 0) {
        const int error = errno;
        ::close(file);
        TOVIX_THROW(SignError) % ("Unable to save sign to" + path + ": " + std::strerror(error));
    }
    int error = 0;
    // Short writes continue from where they stopped, and an interrupted write is retried. A write
    // of 0 bytes is turned into EIO so the loop cannot spin forever.
    for (size_t written = 0; written < text.size() && !error;) {
        const ssize_t n = ::write(file, text.data() + written, text.size() - written);
        if (n > 0)
            written += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            error = errno;
        else if (n == 0)
            error = EIO;
    }
    // Syncing before close surfaces write-back errors while the descriptor is still open for
    // truncation.
    if (!error && ::fdatasync(file) != 0)
        error = errno; // delayed allocation fails here
    if (error) {
        // Cutting back to the old size removes a partly written block. A failed truncate is
        // ignored because the throw that follows already fails the run.
        if (::ftruncate(file, before.st_size) != 0) { /* the error below already fails the run */
        }
        ::close(file);
        TOVIX_THROW(SignError) % ("Unable to save sign to" + path + ": " + std::strerror(error));
    }
    // close can report a deferred write error. The descriptor is gone by then, so the truncation
    // goes by path.
    if (::close(file) != 0) {
        error = errno;
        if (::truncate(path.c_str(), before.st_size) != 0) { /* already failing */
        }
        TOVIX_THROW(SignError) % ("Unable to save sign to" + path + ": " + std::strerror(error));
    }
}

} // namespace

std::string buildSignatureBlock(Digest& digest, const std::string& privateKeyPem,
                                const std::string& publicKeyPem) {
    // getValue finishes the digest here. countSignature later reads the same finished bytes, since
    // repeated calls return the same value.
    const std::string digestValue = base64Encode(digest.getValue(), digest.size());
    const std::string signatureValue = countSignature(digest, privateKeyPem);
    std::string modulus, exponent;
    composePublickey(publicKeyPem, modulus, exponent);
    return kBlockHead + digestValue + kAfterDigest + signatureValue + kAfterSignature + modulus +
           kAfterModulus + exponent + kBlockTail;
}

std::string signDumpFiles(const DumpVolumes& paths, const std::string& privateKeyPem,
                          const std::string& publicKeyPem) {
    // Checking first means a missing or non-regular volume is reported as a file error before any
    // reading starts.
    checkFilesExistance(paths);
    Digest digest;
    // No cut: every byte of every volume is digested, because no block has been appended yet.
    digestDumpFiles(paths, digest, std::nullopt);
    return buildSignatureBlock(digest, privateKeyPem, publicKeyPem);
}

void signDumpFile(const DumpVolumes& paths, const std::string& privateKeyPem,
                  const std::string& publicKeyPem) {
    const std::string block = signDumpFiles(paths, privateKeyPem, publicKeyPem);
    // The whole block is computed before the volume is opened for writing, so a key or signing
    // failure leaves the volume untouched.
    appendToVolume(paths.back(), block);
}

} // namespace tovix
