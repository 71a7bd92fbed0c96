/*
 * Writes every line to standard error under one mutex and flushes it at once.
 */
#include "standins/tovixsrv/service_log.h"

#include <cstdio>
#include <mutex>

namespace tovixsrv {

namespace {

std::mutex logLock;

} // namespace

void logLine(const std::string& line) {
    std::lock_guard guard(logLock);
    std::fprintf(stderr, "tovixsrv: %s\n", line.c_str());
    std::fflush(stderr);
}

} // namespace tovixsrv
