#include "dumpseal/dumpseal_lib/sign_dump.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <numeric>
#include <thread>

#include "dump_fixture.h"
#include "dumpseal/dumpseal_lib/base64.h"
#include "dumpseal/dumpseal_lib/rsa_keys.h"

namespace {

using dumpseal_test::failureText;
using dumpseal_test::readFile;
using dumpseal_test::runCommand;

class SignDump : public dumpseal_test::DumpTest {};

TEST_F(SignDump, BlockIsExactForAFixedKeyHoweverTheDumpIsSplit) {
    // The expected block was made by the openssl command line (fixtures/make_signed_block.sh).
    const std::string expected = dumpseal_test::fixture("dump.bin.signature");
    ASSERT_EQ(expected.size(), 1196u);
    const std::vector<std::vector<size_t>> splits = {{}, {1000, 0, 3000}, {4999}, {5000}};
    for (const auto& split : splits) {
        SCOPED_TRACE(testing::PrintToString(split));
        const tovix::DumpVolumes volumes = makeVolumes(data_, split);
        const size_t lastSize = std::filesystem::file_size(volumes.back());
        tovix::signDumpFile(volumes, privatePem_, publicPem_);
        EXPECT_EQ(appended(volumes.back(), lastSize), expected);
        for (size_t i = 0; i + 1 < volumes.size(); ++i) // earlier volumes untouched
            EXPECT_EQ(std::filesystem::file_size(volumes[i]), split[i]);
    }
}

TEST_F(SignDump, StreamReadsVolumesInOrderUpToTheCut) {
    const std::string bytes = "abcdefghijklmnopqrstuvwxyz";
    struct Case {
        std::vector<size_t> split;
        std::optional<uint64_t> cut;
        std::string expected;
    };
    const Case cases[] = {
        {{5, 0, 10}, std::nullopt, bytes},
        {{5, 0, 10}, 3, "abcdefghijklmnopqr"}, // the cut applies to the last volume only
        {{5, 0, 10}, 0, "abcdefghijklmno"},
        {{5, 0, 10}, 1000, bytes}, // a cut beyond the end reads to the end
        {{26}, 0, bytes},          // an empty last volume
        {{}, 25, "abcdefghijklmnopqrstuvwxy"},
    };
    for (const Case& c : cases) {
        for (size_t chunk : {size_t{1}, size_t{7}, size_t{1} << 20}) {
            SCOPED_TRACE(testing::PrintToString(c.split) + " chunk " + std::to_string(chunk));
            const tovix::DumpVolumes volumes = makeVolumes(bytes, c.split);
            tovix::DumpFileStream stream(volumes, c.cut);
            std::string got, buffer(chunk, '\0');
            EXPECT_EQ(stream.read(buffer.data(), 0), 0u);
            while (size_t n = stream.read(buffer.data(), chunk))
                got.append(buffer.data(), n);
            EXPECT_EQ(got, c.expected);
            EXPECT_EQ(stream.read(buffer.data(), chunk), 0u);
        }
    }
}

TEST_F(SignDump, DigestValueIsTheSha1OfTheConcatenatedVolumes) {
    std::string data;
    for (int i = 0; i < 300000; ++i)
        data += static_cast<char>(i * 31 % 251);
    const std::vector<std::vector<size_t>> splits = {
        {}, {1}, {100000, 100000}, {0, 299999}, {150000, 0, 0}};
    for (const auto& split : splits) {
        SCOPED_TRACE(testing::PrintToString(split));
        const tovix::DumpVolumes volumes = makeVolumes(data, split);
        std::string catCommand = "cat";
        for (const auto& volume : volumes)
            catCommand += " '" + volume + "'";
        const std::string reference =
            runCommand(catCommand + " | openssl dgst -sha1 -binary | base64");

        const std::string block = tovix::signDumpFiles(volumes, privatePem_, publicPem_);
        EXPECT_EQ(element(block, "DigestValue") + "\n", reference);
        const size_t beforeLast = std::accumulate(split.begin(), split.end(), size_t{0});
        EXPECT_EQ(readFile(volumes.back()).size(), data.size() - beforeLast); // nothing written
    }
}

TEST_F(SignDump, OpensslVerifiesTheSignatureWithTheGeneratedPublicKey) {
    const auto [privatePem, publicPem] = tovix::generateServerKeypair();
    const tovix::DumpVolumes volumes = makeVolumes(data_, {2000});
    const std::string block = tovix::signDumpFiles(volumes, privatePem, publicPem);

    const auto signature = base64Decode(element(block, "SignatureValue"));
    dumpseal_test::writeFile(path("sig.bin"), std::string(signature.begin(), signature.end()));
    dumpseal_test::writeFile(path("public.pem"), publicPem);
    dumpseal_test::writeFile(path("data.bin"), data_);
    int status = -1;
    const std::string output = runCommand(
        "cd '" + dir_.string() +
            "' && openssl rsa -RSAPublicKey_in -in public.pem -pubout -out spki.pem 2>&1 && "
            "openssl dgst -sha1 -verify spki.pem -signature sig.bin data.bin 2>&1",
        &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Verified OK"), std::string::npos) << output;
}

TEST_F(SignDump, SigningTwiceCoversTheFirstBlock) {
    const tovix::DumpVolumes volumes = makeVolumes(data_, {});
    tovix::signDumpFile(volumes, privatePem_, publicPem_);
    const std::string once = readFile(volumes.back());
    tovix::signDumpFile(volumes, privatePem_, publicPem_);
    const std::string twice = readFile(volumes.back());
    ASSERT_EQ(twice.substr(0, once.size()), once);

    tovix::Digest digest;
    digest.update(once.data(), once.size());
    EXPECT_EQ(element(twice.substr(once.size()), "DigestValue"),
              base64Encode(digest.getValue(), digest.size()));
}

TEST_F(SignDump, BadVolumeListsFailBeforeAnythingIsWritten) {
    const tovix::DumpVolumes volumes = makeVolumes(data_, {100});
    std::filesystem::create_directory(path("folder"));
    struct Case {
        tovix::DumpVolumes paths;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "SignError: No dump volume is given"},
        {{path("missing"), volumes[1]},
         "FileNotFoundError: File " + path("missing") + " not found"},
        {{volumes[0], path("folder")},
         "IsNotRegularFileError: " + path("folder") + " is not regular file"},
        {{path("folder"), path("missing")},
         "IsNotRegularFileError: " + path("folder") + " is not regular file"},
        {{volumes[0], path("missing"), path("folder")},
         "FileNotFoundError: File " + path("missing") + " not found"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureText([&] { tovix::signDumpFile(c.paths, privatePem_, publicPem_); }),
                  c.expected);
    EXPECT_EQ(readFile(volumes[1]), data_.substr(100));

    EXPECT_EQ(failureText([&] { tovix::signDumpFile(volumes, "", publicPem_); }),
              "SignError: Can't initialize RSA private key");
    EXPECT_EQ(failureText([&] { tovix::signDumpFile(volumes, privatePem_, "garbage"); }),
              "SignError: Cannot read public key");
    EXPECT_EQ(readFile(volumes[1]), data_.substr(100));
}

TEST_F(SignDump, WriteFailureCutsTheVolumeBackAndFails) {
    const tovix::DumpVolumes volumes = makeVolumes(data_, {});
    // Room for part of the block only: the write stops short as on a full disk.
    struct rlimit original {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    struct rlimit limited = original;
    limited.rlim_cur = data_.size() + 500;
    auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::string failure =
        failureText([&] { tovix::signDumpFile(volumes, privatePem_, publicPem_); });
    ::setrlimit(RLIMIT_FSIZE, &original);
    ::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(failure.rfind("SignError: Unable to save sign to" + volumes[0] + ": ", 0), 0u)
        << failure;
    EXPECT_EQ(readFile(volumes[0]), data_);
}

// A volume that cannot be opened is named in the error, and nothing is appended.
TEST_F(SignDump, VolumesThatCannotBeOpenedAreNamed) {
    const tovix::DumpVolumes vanished = {path("vanished")};
    tovix::DumpFileStream stream(vanished, std::nullopt);
    char byte;
    EXPECT_EQ(failureText([&] { stream.read(&byte, 1); }),
              "SignError: Cannot read file " + path("vanished"));

    // A running program cannot be opened for writing, even by root: the last volume is a copy
    // of sleep that runs while the dump is signed.
    const tovix::DumpVolumes volumes = {path("busy")};
    std::filesystem::copy_file("/bin/sleep", volumes[0]);
    std::filesystem::permissions(volumes[0], std::filesystem::perms::owner_all);
    const std::string before = readFile(volumes[0]);
    char* const argv[] = {const_cast<char*>(volumes[0].c_str()), const_cast<char*>("60"), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, volumes[0].c_str(), nullptr, nullptr, argv, environ), 0);
    const std::string exe = "/proc/" + std::to_string(child) + "/exe";
    for (int i = 0; i < 1000; ++i) {
        std::error_code error;
        if (std::filesystem::read_symlink(exe, error) == volumes[0])
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string failure =
        failureText([&] { tovix::signDumpFile(volumes, privatePem_, publicPem_); });
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    EXPECT_EQ(failure, "SignError: Unable to save sign to" + volumes[0]);
    EXPECT_EQ(readFile(volumes[0]), before);
}

} // namespace
