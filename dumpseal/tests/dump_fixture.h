// A dump in a temporary folder: volume files cut from one byte string, and the signature
// block that signing appends.
#pragma once

#include <string>
#include <vector>

#include "dumpseal/dumpseal_lib/dump_stream.h"
#include "test_support.h"

namespace dumpseal_test {

class DumpTest : public TempDirTest {
protected:
    // Writes `bytes` as volumes of the given sizes (the last takes the rest).
    tovix::DumpVolumes makeVolumes(const std::string& bytes, const std::vector<size_t>& sizes) {
        tovix::DumpVolumes volumes;
        size_t at = 0;
        for (size_t i = 0; i <= sizes.size(); ++i) {
            const size_t size = i < sizes.size() ? sizes[i] : bytes.size() - at;
            volumes.push_back(path("vol" + std::to_string(i + 1)));
            writeFile(volumes.back(), bytes.substr(at, size));
            at += size;
        }
        return volumes;
    }

    // The text of the element `name` in a block.
    static std::string element(const std::string& block, const std::string& name) {
        const std::string open = "<" + name + ">", close = "</" + name + ">";
        const size_t start = block.find(open) + open.size();
        return block.substr(start, block.find(close) - start);
    }

    // The bytes appended to the last volume beyond `originalSize`.
    static std::string appended(const std::string& lastVolume, size_t originalSize) {
        return readFile(lastVolume).substr(originalSize);
    }

    const std::string privatePem_ = fixture("key1_private.pem");
    const std::string publicPem_ = fixture("key1_public.pem");
    const std::string data_ = fixture("dump.bin");
};

} // namespace dumpseal_test
