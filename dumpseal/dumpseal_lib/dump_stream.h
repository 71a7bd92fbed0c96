// A backup dump: one or more volume files read as one byte stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dumpseal/dumpseal_lib/digest.h"

namespace tovix {

using DumpVolumes = std::vector<std::string>;

// Every volume must exist and be a regular file; the first that is not is reported
// (FileNotFoundError, IsNotRegularFileError). An empty list is a SignError.
void checkFilesExistance(const DumpVolumes& paths);

// Reads the volumes in order as one stream. With a cut offset the last volume ends before
// that byte. The paths are borrowed and must outlive the stream.
class DumpFileStream {
public:
    DumpFileStream(const DumpVolumes& paths, std::optional<uint64_t> cutOffset);
    ~DumpFileStream();
    DumpFileStream(const DumpFileStream&) = delete;
    DumpFileStream& operator=(const DumpFileStream&) = delete;

    // Fills up to `size` bytes, across volumes; a short count means the end of the dump.
    size_t read(void* buffer, size_t size);
    void close();

private:
    void openCurrent();

    const DumpVolumes& paths_;
    std::optional<uint64_t> cutOffset_;
    size_t current_ = 0;
    int file_ = -1;
    bool lastVolume_ = false;
    uint64_t readFromVolume_ = 0;
};

// Feeds every byte of the dump, up to the cut, into the digest.
void digestDumpFiles(const DumpVolumes& paths, Digest& digest, std::optional<uint64_t> cutOffset);

} // namespace tovix
