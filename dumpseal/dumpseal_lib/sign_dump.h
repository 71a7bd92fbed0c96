// Signing a backup dump: a SHA-1 digest over all volumes, signed with the server's private key,
// appended to the last volume as an XML signature block.
#pragma once

#include <string>

#include "dumpseal/dumpseal_lib/digest.h"
#include "dumpseal/dumpseal_lib/dump_stream.h"

namespace tovix {

// The namespace of the signature block's elements.
extern const char* const kXmlSignatureNamespace;

// The block for a digest that has received every byte of the dump.
std::string buildSignatureBlock(Digest& digest, const std::string& privateKeyPem,
                                const std::string& publicKeyPem);

// Checks and digests the volumes; returns the block text. Writes nothing.
std::string signDumpFiles(const DumpVolumes& paths, const std::string& privateKeyPem,
                          const std::string& publicKeyPem);

// Appends the block to the last volume. On any failure the volume keeps its original size.
void signDumpFile(const DumpVolumes& paths, const std::string& privateKeyPem,
                  const std::string& publicKeyPem);

} // namespace tovix
