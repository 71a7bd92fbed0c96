// The commands that use the server's key pair: generate, get-certificate, sign-dump and
// verify-dump, and the check that stores a pair on first use.
//
// Creating or replacing the pair happens under one machine-wide lock, so two runs never store
// two different pairs.
#pragma once

#include <string>
#include <vector>

#include "dumpseal/dumpseal/keypair_store.h"

namespace tovix {

// The name of the machine-wide lock around creating or replacing the pair.
extern const char* const kKeypairLockName;

// The `generate` command: a new pair replaces the stored one, and its public key is written to
// <product root>/admin/htdocs/bu_pubkey.txt. Prints nothing.
void generateSign(KeypairStore& store);

} // namespace tovix

// The text `get-certificate` prints: the private key PEM, an empty line, the public key PEM.
std::string getCertificateText(tovix::KeypairStore& store);

// Makes sure a pair is stored: generates and stores one (as `generate` does) when none is.
void ensureServerKeypair(tovix::KeypairStore& store);

// Writes <product root>/admin/htdocs/bu_pubkey.txt for the stored public key when the file is
// missing or holds anything else, under the pair's lock; the pair stays as it is. Raises
// GenerationError when the file cannot be written.
void ensurePublicKeyFile(tovix::KeypairStore& store);

// Signs the dump with the stored pair, then makes sure the public key file holds its key (a
// failure there is logged; the dump stays signed).
void signDumpCommand(tovix::KeypairStore& store, const std::vector<std::string>& paths);
void verifyDumpCommand(tovix::KeypairStore& store, const std::vector<std::string>& paths);
