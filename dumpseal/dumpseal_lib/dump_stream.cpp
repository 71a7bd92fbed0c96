/*
 * Presents an ordered list of dump volume files as one continuous byte stream and feeds that
 * stream into a SHA-1 digest. checkFilesExistance validates the list first. DumpFileStream then
 * opens each volume only when read reaches it, and counts the bytes taken from the current volume.
 * With a cut offset, the last volume stops at that byte, so the signature block after it is left
 * out. digestDumpFiles calls read with a 1 MiB buffer until it returns zero.
 */
#include "dumpseal/dumpseal_lib/dump_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dumpseal/commons/error_kinds.h"

namespace tovix {

namespace {
// Bytes requested per read. read fills the whole buffer across volume boundaries, so a smaller
// count comes back only at the end of the dump.
const size_t kDigestBufferSize = 1048576;
}

// Paths are checked in list order, so the first bad one is the one reported. A path that exists
// but is a directory or a device is refused as not a regular file.
void checkFilesExistance(const DumpVolumes& paths) {
    if (paths.empty())
        TOVIX_THROW(SignError) % "No dump volume is given";
    for (const std::string& path : paths) {
        const boost::filesystem::file_status status = boost::filesystem::status(path);
        if (!boost::filesystem::exists(status))
            TOVIX_THROW(FileNotFoundError) % path;
        if (!boost::filesystem::is_regular_file(status))
            TOVIX_THROW(IsNotRegularFileError) % path;
    }
}

DumpFileStream::DumpFileStream(const DumpVolumes& paths, std::optional<uint64_t> cutOffset)
    : paths_(paths), cutOffset_(cutOffset) {}

DumpFileStream::~DumpFileStream() {
    close();
}

void DumpFileStream::close() {
    if (file_ >= 0)
        ::close(file_);
    file_ = -1;
}

// Resets the per-volume byte count and records whether this is the last volume, because read
// applies the cut only there. The sequential-access advice is a hint, and its result is ignored.
void DumpFileStream::openCurrent() {
    const std::string& path = paths_[current_];
    file_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file_ < 0)
        TOVIX_THROW(SignError) % ("Cannot read file " + path);
    ::posix_fadvise(file_, 0, 0, POSIX_FADV_SEQUENTIAL);
    readFromVolume_ = 0;
    lastVolume_ = current_ + 1 == paths_.size();
}

size_t DumpFileStream::read(void* buffer, size_t size) {
    size_t placed = 0;
    while (placed < size) {
        if (current_ >= paths_.size())
            return placed;
        if (file_ < 0)
            openCurrent();

        // Example: cut at 100, 60 bytes already taken from the last volume, 1 MiB requested gives
        // wanted = min(1048576, 100 - 60) = 40. The inner min keeps the subtraction from wrapping
        // once the count has reached the cut.
        const bool cutHere = cutOffset_ && lastVolume_;
        size_t wanted = size - placed;
        if (cutHere)
            wanted = static_cast<size_t>(
                std::min<uint64_t>(wanted, *cutOffset_ - std::min(*cutOffset_, readFromVolume_)));
        ssize_t got = 0;
        // Once the cut is reached, wanted is 0 and no read is made. got stays 0, so the volume is
        // closed below.
        if (wanted > 0) {
            // A read interrupted by a signal is retried; any other failure throws, naming the
            // volume and the system error text.
            do {
                got = ::read(file_, static_cast<char*>(buffer) + placed, wanted);
            } while (got < 0 && errno == EINTR);
            if (got < 0)
                TOVIX_THROW(SignError) %
                    ("Cannot read file " + paths_[current_] + ": " + std::strerror(errno));
        }
        placed += static_cast<size_t>(got);
        readFromVolume_ += static_cast<uint64_t>(got);

        // Zero bytes is the end of the volume (or nothing left before the cut): never retried.
        if (got == 0 || (cutHere && readFromVolume_ >= *cutOffset_)) {
            // Advancing makes the next pass open the following volume, or return the filled count
            // once the last volume is done.
            close();
            ++current_;
        }
    }
    return placed;
}

void digestDumpFiles(const DumpVolumes& paths, Digest& digest, std::optional<uint64_t> cutOffset) {
    std::vector<unsigned char> buffer(kDigestBufferSize);
    DumpFileStream stream(paths, cutOffset);
    // The loop ends only when read returns 0, which happens once every volume, up to the cut, has
    // been consumed.
    while (size_t got = stream.read(buffer.data(), buffer.size()))
        digest.update(buffer.data(), got);
    stream.close();
}

} // namespace tovix
