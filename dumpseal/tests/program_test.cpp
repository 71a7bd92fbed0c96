// The dumpseal program run as a process against a real panel database.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <future>

#include "dumpseal/dumpseal/command_line.h"
#include "keypair_db_fixture.h"

namespace {

using dumpseal_test::readFile;
using dumpseal_test::writeFile;

class Program : public dumpseal_test::KeypairDbTest {
protected:
    // Runs the program with the arguments (each quoted for the shell), after the shell command
    // `before` when one is given; returns its exit code, -1 when a signal ended it.
    int run(const std::vector<std::string>& arguments, std::string& output,
            const std::string& before = "") {
        std::string command = before + "'" DUMPSEAL_PROGRAM "'";
        for (const auto& argument : arguments)
            command += " '" + argument + "'";
        int status = -1;
        output = dumpseal_test::runCommand(command + " 2>&1", &status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string usage() {
        std::ostringstream out;
        printUsage(tovix::CommandLineOptions().usageSet, out);
        return out.str();
    }
    static std::string element(const std::string& block, const std::string& name) {
        const std::string open = "<" + name + ">", close = "</" + name + ">";
        const size_t start = block.find(open) + open.size();
        return block.substr(start, block.find(close) - start);
    }
};

TEST_F(Program, CommandLineTable) {
    writeFile(path("plain.xml"), "<dump>data</dump>\n");
    writeFile(path("enveloped.xml"), "<?xml version=\"1.0\"?><e:Envelope "
                                     "xmlns:e=\"urn:envelope\"><e:Data><e:migration-dump v=\"1\">"
                                     "<t/></e:migration-dump></e:Data></e:Envelope>");
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string output;          // "<usage>", an exact text, or a prefix ending in "..."
        const char* storedPairAfter; // "no" or "yes"
    };
    const std::vector<Case> cases = {
        {{}, 0, "<usage>", "no"},
        {{"--help", "--get-certificate"}, 1, "<usage>", "no"},
        {{"--generate=now"}, 1, "Error: ...", "no"},
        {{"verify"}, 1, "Error: ...", "no"},
        {{"--verify-dump", path("missing")}, 1, "File " + path("missing") + " not found\n", "yes"},
        {{"sign", path("plain.xml")}, 0, "<dump>data</dump>\n", "yes"},
        {{"verify", path("enveloped.xml")},
         0,
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<e:migration-dump xmlns:e=\"urn:envelope\" "
         "v=\"1\"><t/></e:migration-dump>\n",
         "yes"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.arguments)
            joined += a + " ";
        SCOPED_TRACE(joined);
        admin().execute("DELETE FROM misc");
        admin().execute("DELETE FROM certificates");
        std::string output;
        EXPECT_EQ(run(c.arguments, output), c.exitCode);
        if (c.output == "<usage>")
            EXPECT_EQ(output, usage());
        else if (c.output.size() > 3 && c.output.substr(c.output.size() - 3) == "...")
            EXPECT_EQ(output.rfind(c.output.substr(0, c.output.size() - 3), 0), 0u) << output;
        else
            EXPECT_EQ(output, c.output);
        EXPECT_EQ(certificateCount(), std::string(c.storedPairAfter) == "yes" ? "1" : "0");
    }
}

TEST_F(Program, GenerateSignVerifyAndOpensslAgrees) {
    std::string output;
    ASSERT_EQ(run({"generate"}, output), 0) << output;
    EXPECT_EQ(output, "");
    const std::string privatePem = column("pvt_key"), publicPem = column("cert");
    EXPECT_EQ(publicKeyFile(),
              "Public key which may be used to verify dumps made from this host\n\n" + publicPem +
                  "\n");

    ASSERT_EQ(run({"--get-certificate"}, output), 0);
    EXPECT_EQ(output, privatePem + "\n\n" + publicPem + "\n");

    const std::string volumes[] = {path("dump.1"), path("dump.2"), path("dump.3")};
    const std::string data[] = {std::string(5000, 'a') + "first", "second\n",
                                std::string(3000, '\0') + "third"};
    for (int i = 0; i < 3; ++i)
        writeFile(volumes[i], data[i]);
    ASSERT_EQ(
        run({"--sign-dump", volumes[0], volumes[1], volumes[2], "--session-path", path("session")},
            output),
        0)
        << output;
    EXPECT_EQ(output, "");
    const std::string log = readFile(path("session/migration.log"));
    EXPECT_NE(log.find("dumpseal finished. Exit code: 0"), std::string::npos) << log;
    EXPECT_EQ(log.find(privatePem.substr(40, 20)), std::string::npos);

    EXPECT_EQ(run({"--verify-dump", volumes[0], volumes[1], volumes[2]}, output), 0) << output;

    // The openssl tool checks the appended signature of the three volumes with the stored key.
    const std::string last = readFile(volumes[2]);
    const size_t blockAt = last.rfind("<Signature ");
    ASSERT_NE(blockAt, std::string::npos);
    EXPECT_EQ(last.substr(0, blockAt), data[2]);
    writeFile(path("signed.bin"), data[0] + data[1] + data[2]);
    writeFile(path("sig.b64"), element(last.substr(blockAt), "SignatureValue"));
    writeFile(path("public.pem"), publicPem);
    int status = -1;
    const std::string verified = dumpseal_test::runCommand(
        "cd '" + root_.string() +
            "' && base64 -d sig.b64 > sig.bin && "
            "openssl rsa -RSAPublicKey_in -in public.pem -pubout -out spki.pem 2>&1 && "
            "openssl dgst -sha1 -verify spki.pem -signature sig.bin signed.bin 2>&1",
        &status);
    EXPECT_EQ(status, 0) << verified;
    EXPECT_NE(verified.find("Verified OK"), std::string::npos) << verified;

    // One changed byte in the middle volume, and a new key pair: both fail.
    writeFile(volumes[1], "secOnd\n");
    EXPECT_EQ(run({"--verify-dump", volumes[0], volumes[1], volumes[2]}, output), 1);
    EXPECT_NE(output, "");
    writeFile(volumes[1], data[1]);
    ASSERT_EQ(run({"--generate"}, output), 0);
    EXPECT_EQ(run({"--verify-dump", volumes[0], volumes[1], volumes[2]}, output), 1);
    EXPECT_NE(output, "");
}

// The file-size limit stops the write of the block halfway: the run fails with the reason and
// leaves the volume as it was, so signing again seals only the dump.
TEST_F(Program, SigningStoppedByTheFileSizeLimitLeavesTheVolumeAsItWas) {
    std::string output;
    ASSERT_EQ(run({"generate"}, output), 0) << output;
    const std::string volume = path("dump.1");
    const std::string data(20 * 512, 'd');
    writeFile(volume, data);
    // The shell's limit counts blocks of 512 bytes: room for the data and part of the block.
    EXPECT_EQ(run({"--sign-dump", volume}, output, "ulimit -f 21 && "), 1) << output;
    EXPECT_NE(output.find("Unable to save sign to" + volume + ": File too large"),
              std::string::npos)
        << output;
    EXPECT_EQ(readFile(volume), data);

    ASSERT_EQ(run({"--sign-dump", volume}, output), 0) << output;
    EXPECT_EQ(run({"--verify-dump", volume}, output), 0) << output;
}

// A run that stored the pair and was killed before it wrote the public key file, or a file
// changed since: the next --sign-dump writes the stored pair's key, and the pair stays.
TEST_F(Program, SignDumpWritesAMissingOrChangedPublicKeyFileAndKeepsThePair) {
    std::string output;
    ASSERT_EQ(run({"generate"}, output), 0) << output;
    const std::string id = certId(), publicPem = column("cert");
    const std::string expected =
        "Public key which may be used to verify dumps made from this host\n\n" + publicPem + "\n";
    const std::string file = (root_ / "admin" / "htdocs" / "bu_pubkey.txt").string();
    const std::string volume = path("dump.1");
    writeFile(volume, "dump");
    for (const char* state : {"missing", "changed"}) {
        SCOPED_TRACE(state);
        if (std::string(state) == "missing")
            std::filesystem::remove(file);
        else
            writeFile(file, "another key");
        ASSERT_EQ(run({"--sign-dump", volume}, output), 0) << output;
        EXPECT_EQ(publicKeyFile(), expected);
        EXPECT_EQ(certId(), id);
        EXPECT_EQ(column("cert"), publicPem);
    }
    EXPECT_EQ(run({"--verify-dump", volume}, output), 0) << output;
}

TEST_F(Program, RunsStartedTogetherOnAnEmptyDatabaseShareOnePair) {
    std::vector<std::future<std::pair<int, std::string>>> runs;
    for (int i = 0; i < 4; ++i)
        runs.push_back(std::async(std::launch::async, [this] {
            std::string output;
            const int code = run({"--get-certificate"}, output);
            return std::make_pair(code, output);
        }));
    std::vector<std::pair<int, std::string>> results;
    for (auto& r : runs)
        results.push_back(r.get());
    EXPECT_EQ(certificateCount(), "1");
    for (const auto& [code, output] : results) {
        EXPECT_EQ(code, 0) << output;
        EXPECT_EQ(output, column("pvt_key") + "\n\n" + column("cert") + "\n");
    }
}

} // namespace
