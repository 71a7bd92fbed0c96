/*
 * Checks a signed dump. It finds the last signature block in the tail of the last volume and
 * rejects it if it is cut short or followed by other data. It then parses the block's four values
 * from XML, re-digests the volumes up to the block, and compares both the digest and the RSA
 * signature against the given public key. findSignatureBlock supplies the block's byte offset,
 * which becomes the cut for digestDumpFiles, so the block is not part of its own digest. Every
 * mismatch is a VerifyError.
 */
#include "dumpseal/dumpseal_lib/verify_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "dumpseal/commons/error_kinds.h"
#include "dumpseal/dumpseal_lib/base64.h"
#include "dumpseal/dumpseal_lib/rsa_keys.h"
#include "dumpseal/dumpseal_lib/sign_dump.h"

namespace {

// The block must start within this many bytes from the end of the last volume; one that starts
// earlier is not found.
const size_t kSearchWindow = 4096;
const std::string_view kMarker = "<Signature xmlns=";
const std::string_view kBlockEnd = "</Signature>";
const char* const kXmlWhiteSpace = " \t\r\n";

// The four values of a block, in the order they are checked.
const char* const kValueQueries[] = {
    "n:SignedInfo/n:Reference/n:DigestValue",
    "n:SignatureValue",
    "n:KeyInfo/n:RSAKeyValue/n:Modulus",
    "n:KeyInfo/n:RSAKeyValue/n:Exponent",
};

// True when the block reaches its closing tag (a write stopped short leaves it without one).
bool blockIsComplete(const std::string& blockText) {
    return blockText.find(kBlockEnd) != std::string::npos;
}

// True when nothing but white space follows the closing tag of the block.
bool endsWithBlock(const std::string& blockText) {
    // The last non-white byte must end the closing tag. The check end + 1 >= tag size keeps substr
    // from starting before the text when the text is shorter than the tag.
    const size_t end = blockText.find_last_not_of(kXmlWhiteSpace);
    return end != std::string::npos && end + 1 >= kBlockEnd.size() &&
           std::string_view(blockText).substr(end + 1 - kBlockEnd.size(), kBlockEnd.size()) ==
               kBlockEnd;
}

} // namespace

std::string findSignatureBlock(const std::string& lastVolume,
                               std::optional<uint64_t>& blockOffset) {
    blockOffset.reset();
    const int file = ::open(lastVolume.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return {};
    struct stat status {};
    std::string window;
    if (::fstat(file, &status) == 0) {
        const uint64_t size = static_cast<uint64_t>(status.st_size);
        // Reads min(size, 4096) bytes from the end. For example, a 10000-byte volume is read from
        // offset 5904 through 9999, and a smaller volume is read whole.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, kSearchWindow));
        window.resize(n);
        size_t got = 0;
        // pread at an explicit offset is repeated after short reads; an error or end of file stops
        // the loop early.
        while (got < n) {
            const ssize_t r =
                ::pread(file, window.data() + got, n - got, static_cast<off_t>(size - n + got));
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
        }
        window.resize(got);
        const size_t at = window.rfind(kMarker);
        // A short read yields no block instead of searching a partial window. rfind takes the last
        // marker in the window.
        if (got == n && at != std::string::npos) {
            // Converts the window position to a volume offset. For example, size 10000, window
            // 4096 and marker at 100 give 5904 + 100 = 6004.
            blockOffset = size - n + at;
            ::close(file);
            return window.substr(at);
        }
    }
    ::close(file);
    return {};
}

namespace tovix {

std::shared_ptr<SignatureData> parseSignXml(const tXmlQmtDocument& document) {
    // The prefix in the queries is bound to the namespace the signer writes.
    const NamespaceTable namespaces{{"n", kXmlSignatureNamespace}};
    // All four elements are checked for presence before any is read, so a missing one throws with
    // its query text.
    for (const char* query : kValueQueries) {
        tXPathExpr expr(document.get(), reinterpret_cast<const xmlChar*>(query), document.root(),
                        namespaces);
        if (!expr.selectsAnything())
            TOVIX_THROW(WrongSignatureDataError) %
                (std::string("Requred XML element is absent: ") + query);
    }
    const XmlNode root(document.get(), document.root());
    std::string values[4];
    for (size_t i = 0; i < 4; ++i)
        values[i] = root.getNode(kValueQueries[i], namespaces).getContent();
    return std::make_shared<SignatureData>(values[0], values[1], values[2], values[3]);
}

void verifyDumpFile(const DumpVolumes& paths, const std::string& publicKeyPem) {
    checkFilesExistance(paths);

    std::optional<uint64_t> blockOffset;
    const std::string blockText = findSignatureBlock(paths.back(), blockOffset);
    // An empty text covers both a volume that cannot be opened and one with no marker in its tail.
    if (blockText.empty())
        TOVIX_THROW(VerifyError) % "Dump is not signed";
    if (!blockIsComplete(blockText))
        TOVIX_THROW(VerifyError) % "Dump has an incomplete signature block";
    if (!endsWithBlock(blockText))
        TOVIX_THROW(VerifyError) % "Dump has data after its signature block";

    tXmlQmtDocument document(blockText);
    document.initFileDoc("Signature");
    const std::shared_ptr<SignatureData> signature = parseSignXml(document);

    Digest digest;
    // The block's offset is the cut, so only the bytes before the marker reach the digest.
    digestDumpFiles(paths, digest, blockOffset);

    // The stored digest may carry base64 line feeds, which the decoder skips. Checking the length
    // first makes std::equal stay within the 20 computed bytes.
    const std::vector<unsigned char> claimed = base64Decode(signature->getDigestValue());
    if (claimed.size() != digest.size() ||
        !std::equal(claimed.begin(), claimed.end(), digest.getValue()))
        TOVIX_THROW(VerifyError) % "Digest is wrong";

    // The signature is checked only after the digest matches, so a changed dump is reported as a
    // wrong digest.
    if (verifySignature(digest, signature->getSignatureValue(), publicKeyPem) != 1)
        TOVIX_THROW(VerifyError) % "Signature is wrong";
}

} // namespace tovix
