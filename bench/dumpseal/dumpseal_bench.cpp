// Times signing and verifying a dump with the signing library.
//   dumpseal_bench sign|verify|digest <private key PEM file> <public key PEM file> <volume>...
// Prints "<mode> <seconds> <bytes>" on one line. `sign` appends a block to the last volume.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "dumpseal/commons/error_kinds.h"
#include "dumpseal/dumpseal_lib/sign_dump.h"
#include "dumpseal/dumpseal_lib/verify_dump.h"

namespace {

std::string readText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: dumpseal_bench sign|verify|digest PRIVATE.pem PUBLIC.pem VOLUME...\n";
        return 2;
    }
    const std::string mode = argv[1];
    const std::string privatePem = readText(argv[2]);
    const std::string publicPem = readText(argv[3]);
    const tovix::DumpVolumes volumes(argv + 4, argv + argc);
    // Sizes are summed before the clock starts, so the stat calls are not timed. For `sign`, this
    // is the total before the block is appended.
    uint64_t bytes = 0;
    for (const auto& volume : volumes)
        bytes += std::filesystem::file_size(volume);

    try {
        // The clock starts after the keys are read, so only the library call is measured.
        const auto start = std::chrono::steady_clock::now();
        if (mode == "sign") {
            tovix::signDumpFile(volumes, privatePem, publicPem);
        } else if (mode == "verify") {
            tovix::verifyDumpFile(volumes, publicPem);
        } else if (mode == "digest") {
            tovix::Digest digest;
            tovix::digestDumpFiles(volumes, digest, std::nullopt);
            // Reading the value finishes the digest inside the timed span. The value itself is
            // discarded.
            digest.getValue();
        } else {
            std::cerr << "unknown mode " << mode << "\n";
            return 2;
        }
        // duration<double> holds seconds as a double. For example, 2.5 s over 1 MiB prints "digest
        // 2.500 1048576".
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        std::printf("%s %.3f %llu\n", mode.c_str(), elapsed.count(),
                    static_cast<unsigned long long>(bytes));
    } catch (const tovix::ExTraceable& e) {
        // Exit status 1 means the library failed, and 2 means the arguments were wrong. Only
        // ExTraceable is caught here.
        std::cerr << mode << " failed: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
