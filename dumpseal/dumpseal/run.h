// One run of dumpseal: parse the command line, open the session and its log when asked, make
// sure the key pair exists, run the one command given and return the exit code (0, or 1 for
// `help` and after any failure). Everything the user sees goes to `out`, except the output of
// the deprecated `sign` and `verify`, which write to standard output themselves.
#pragma once

#include <ostream>
#include <string>

#include "dumpseal/dumpseal/keypair_store.h"

int runDumpseal(int argc, const char* const* argv, tovix::KeypairStore& store, std::ostream& out);

// Logs the text at level 3 when a process logger exists.
void logErrorMessage(const std::string& text);
