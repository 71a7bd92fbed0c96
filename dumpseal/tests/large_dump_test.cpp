// A dump beyond 4 GiB: byte counts and the block offset must be 64-bit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "dump_fixture.h"
#include "dumpseal/dumpseal_lib/sign_dump.h"
#include "dumpseal/dumpseal_lib/verify_dump.h"

namespace {

class LargeDump : public dumpseal_test::DumpTest {};

TEST_F(LargeDump, SparseDumpBeyond4GiBSignsAndVerifies) {
    const uint64_t size = (uint64_t{4} << 30) + 12345;
    const std::string volume = path("large.dump");
    const int fd = ::open(volume.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0); // sparse: zeros cost no disk
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "past4G", 6, static_cast<off_t>(size - 100)), 6);
    ASSERT_EQ(::close(fd), 0);

    const tovix::DumpVolumes volumes = {path("small"), volume};
    dumpseal_test::writeFile(volumes[0], "first volume");
    tovix::signDumpFile(volumes, privatePem_, publicPem_);

    std::optional<uint64_t> offset;
    findSignatureBlock(volume, offset);
    ASSERT_TRUE(offset);
    EXPECT_EQ(*offset, size);
    EXPECT_EQ(dumpseal_test::failureText([&] { tovix::verifyDumpFile(volumes, publicPem_); }),
              "<no exception>");
}

} // namespace
