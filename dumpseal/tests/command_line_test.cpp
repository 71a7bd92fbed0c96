/*
 * Tests command-line parsing and whole runs of the dumpseal tool. The runs go through runDumpseal
 * against an in-memory key store. Covered are the usage text, how bare words and deprecated
 * commands map to options, exit codes and output, key generation writing the public key file,
 * signing and verifying a multi-volume dump, session logging, refusal of session folders other
 * users control, and the machine-wide lock around key-pair creation. The Run fixture builds a
 * temporary product root with a log configuration and points environment variables at it. It also
 * resets logging after each test so the next run configures it again.
 */
#include "dumpseal/dumpseal/command_line.h"

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>

#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "dumpseal/commons/logging.h"
#include "dumpseal/dumpseal/key_commands.h"
#include "dumpseal/dumpseal/machine_lock.h"
#include "dumpseal/dumpseal/run.h"
#include "fake_keypair_store.h"
#include "platform/own_files.h"
#include "test_support.h"
#include "tests/support/other_user.h"

namespace {

namespace po = boost::program_options;
using dumpseal_test::readFile;

// Prepends the program name as argv[0], as a real invocation would have it.
po::variables_map parse(std::vector<const char*> words) {
    words.insert(words.begin(), "dumpseal");
    return tovix::parseCommandLine(tovix::CommandLineOptions(), static_cast<int>(words.size()),
                                   words.data());
}

std::string usageText() {
    std::ostringstream out;
    printUsage(tovix::CommandLineOptions().usageSet, out);
    return out.str();
}

TEST(CommandLine, UsageListsEveryOptionWithItsDescription) {
    // Descriptions start at column 20 and each entry is followed by a blank line. repeatString is
    // checked with a zero count, which gives an empty text.
    EXPECT_EQ(usageText(),
              "--generate          Generate certificate to backup sign and verification\n\n"
              "--get-certificate   Get certificate used for backup sign and verification\n\n"
              "--sign-dump=arg     Get sign of specified dump file (use space separated path list "
              "for multivolume archive)\n\n"
              "--verify-dump=arg   Verify sign of specified dump file (use space separated path "
              "list for multivolume archive)\n\n"
              "--sign=arg          Deprecated. Sign specified XML file\n\n"
              "--verify=arg        Deprecated. Verify sign of specified XML file\n\n"
              "--help              Display this help page\n\n"
              "--session-path=arg  Session path\n\n"
              "--verbose           Log verbose\n\n"
              "--debug             Log debug\n\n");
    EXPECT_EQ(repeatString("ab", 3), "ababab");
    EXPECT_EQ(repeatString("ab", 0), "");
}

TEST(CommandLine, BareWordsAndDeprecatedCommandsParseLikeTheirOptions) {
    EXPECT_EQ(parse({"generate"}).count("generate"), 1u);
    EXPECT_EQ(parse({"--generate"}).count("generate"), 1u);
    EXPECT_EQ(parse({"sign", "x.xml"})["sign"].as<std::string>(), "x.xml");
    EXPECT_EQ(parse({"--sign", "x.xml"})["sign"].as<std::string>(), "x.xml");
    EXPECT_EQ(parse({"verify", "y.xml"})["verify"].as<std::string>(), "y.xml");

    // The deprecated parser takes the value and drops everything after it.
    const auto dropped = parse({"sign", "a.xml", "--verbose", "--session-path", "/s"});
    EXPECT_EQ(dropped["sign"].as<std::string>(), "a.xml");
    EXPECT_EQ(dropped.count("verbose"), 0u);
    EXPECT_EQ(dropped["session-path"].as<std::string>(), "");

    // sign-dump takes every word up to the next option, so three volumes are collected and
    // --verbose is still parsed.
    const auto volumes = parse({"--sign-dump", "a", "b", "c", "--verbose"});
    EXPECT_EQ(volumes["sign-dump"].as<std::vector<std::string>>(),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(volumes.count("verbose"), 1u);

    // A stray word is nobody's value and is ignored.
    const auto stray = parse({"stray", "--debug"});
    EXPECT_EQ(stray.count("debug"), 1u);
    // The count of 2 shows the stray word added no entry of its own.
    EXPECT_EQ(stray.size(), 2u); // debug and the default session-path
}

// A run of the whole command line against an in-memory key store.
class Run : public dumpseal_test::TempDirTest {
protected:
    // Creates the folder that receives the public key file and a log configuration that writes
    // bare messages to the file named by LOG_FILE_NAME.
    void SetUp() override {
        TempDirTest::SetUp();
        std::filesystem::create_directories(dir_ / "root" / "admin" / "htdocs");
        std::filesystem::create_directories(dir_ / "root" / "QMT");
        dumpseal_test::writeFile(dir_ / "root" / "QMT" / "log4cpp.properties",
                                 "log4cpp.rootCategory=INFO, A1\n"
                                 "log4cpp.appender.A1=FileAppender\n"
                                 "log4cpp.appender.A1.fileName=${LOG_FILE_NAME}\n"
                                 "log4cpp.appender.A1.layout=PatternLayout\n"
                                 "log4cpp.appender.A1.layout.ConversionPattern=%m%n\n");
        ::setenv("PRODUCT_ROOT_D", (dir_ / "root").c_str(), 1);
        ::setenv("TOVIX_RUN_DIR", path("run").c_str(), 1);
    }
    // Forcing log4cpp down and clearing the flag makes the next run initialise logging again under
    // the next test's folder. The variables are removed so they do not reach other tests.
    void TearDown() override {
        log4cpp::Category::shutdownForced();
        tovix::log4cppInitialized = false;
        ::unsetenv("PRODUCT_ROOT_D");
        ::unsetenv("TOVIX_RUN_DIR");
        TempDirTest::TearDown();
    }

    // The argv pointers point into words, which stays alive for the whole call.
    int run(std::vector<std::string> words) {
        words.insert(words.begin(), "dumpseal");
        std::vector<const char*> argv;
        for (const auto& word : words)
            argv.push_back(word.c_str());
        std::ostringstream out;
        const int code = runDumpseal(static_cast<int>(argv.size()), argv.data(), store_, out);
        output_ = out.str();
        return code;
    }
    std::string publicKeyFile() const {
        return readFile(dir_ / "root" / "admin" / "htdocs" / "bu_pubkey.txt");
    }

    dumpseal_test::FakeKeypairStore store_;
    std::string output_;
};

TEST_F(Run, ExitCodesAndOutputOfTheCommandLine) {
    struct Case {
        std::vector<std::string> words;
        bool keysStored; // before the run
        int exitCode;
        std::string output; // "<usage>" for the usage text; a prefix when it ends with "..."
        int storesExpected;
    };
    const std::string usage = usageText();
    // help as a bare word is stray and exits 0, while --help exits 1. A missing volume still costs
    // one store when no pair exists, because the key-pair check runs before the command.
    // --verify-dump with keys already stored stores nothing.
    const std::vector<Case> cases = {
        {{}, false, 0, "<usage>", 0},
        {{"stray"}, false, 0, "<usage>", 0},
        {{"--verbose", "--debug"}, false, 0, "<usage>", 0},
        {{"help"}, false, 0, "<usage>", 0}, // the bare word help is no command: a stray word
        {{"--help"}, false, 1, "<usage>", 0},
        {{"--help", "--generate", "--get-certificate"}, false, 1, "<usage>", 0},
        {{"generate"}, false, 0, "", 1},
        {{"--generate"}, true, 0, "", 1},
        {{"--generate=x"}, false, 1, "Error: ...", 0},
        {{"--no-such-option"}, false, 1, "Error: ...", 0},
        {{"verify"}, false, 1, "Error: ...", 0},
        {{"--sign-dump"}, false, 1, "Error: ...", 0},
        // The key-pair check runs for every other command, also the deprecated ones.
        {{"--get-certificate"}, false, 0, "PRIVATE\n\nPUBLIC\n", 0},
        {{"--sign-dump", "missing-volume"}, false, 1, "File missing-volume not found\n", 1},
        {{"--verify-dump", "missing-volume"}, true, 1, "File missing-volume not found\n", 0},
        {{"sign", "missing.xml"}, false, 1, "...", 1},
        // The check walks past generate, stores a pair for get-certificate; then generate runs.
        {{"--generate", "--get-certificate"}, false, 0, "", 2},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& w : c.words)
            joined += w + " ";
        SCOPED_TRACE(joined);
        // Counters and keys are reset so each row's store count covers only its own run.
        store_.stores = 0;
        store_.setKeys(c.keysStored ? tovix::Keypair{"PRIVATE", "PUBLIC"} : tovix::Keypair{});
        // The generated pair is not known in advance, so the output is compared with what the
        // store received.
        if (!c.keysStored && c.output == "PRIVATE\n\nPUBLIC\n") {
            // get-certificate prints whatever pair was generated for it.
            EXPECT_EQ(run(c.words), c.exitCode);
            const auto keys = store_.keys();
            EXPECT_EQ(output_, keys.first + "\n\n" + keys.second + "\n");
            // The private key is in the bare RSA form.
            EXPECT_NE(keys.first.find("BEGIN RSA PRIVATE KEY"), std::string::npos);
            EXPECT_EQ(store_.stores, 1);
            continue;
        }
        EXPECT_EQ(run(c.words), c.exitCode);
        if (c.output == "<usage>") {
            EXPECT_EQ(output_, usage);
        } else if (c.output.size() >= 3 && c.output.compare(c.output.size() - 3, 3, "...") == 0) {
            EXPECT_EQ(output_.rfind(c.output.substr(0, c.output.size() - 3), 0), 0u) << output_;
            EXPECT_NE(output_, usage);
        } else {
            EXPECT_EQ(output_, c.output);
        }
        EXPECT_EQ(store_.stores, c.storesExpected);
    }
}

TEST_F(Run, GenerateWritesThePublicKeyFileAndReplacesThePair) {
    ASSERT_EQ(run({"generate"}), 0);
    const tovix::Keypair first = store_.keys();
    EXPECT_EQ(publicKeyFile(),
              "Public key which may be used to verify dumps made from this host\n\n" +
                  first.second + "\n");
    ASSERT_EQ(run({"--generate"}), 0);
    // A second generate replaces the stored pair even though one already exists.
    EXPECT_NE(store_.keys(), first);
    EXPECT_EQ(publicKeyFile(),
              "Public key which may be used to verify dumps made from this host\n\n" +
                  store_.keys().second + "\n");

    // Without the htdocs folder the pair is stored but the file cannot be written.
    std::filesystem::remove_all(dir_ / "root" / "admin");
    EXPECT_EQ(run({"generate"}), 1);
    EXPECT_EQ(output_, "Unable to save certificate to " + (dir_ / "root").string() +
                           "/admin/htdocs/bu_pubkey.txt\n");
    // Three stores show the pair was saved before the public key file write failed.
    EXPECT_EQ(store_.stores, 3);
}

TEST_F(Run, SignAndVerifyAMultiVolumeDumpWithTheStoredPair) {
    dumpseal_test::writeFile(path("v1"), "first volume ");
    dumpseal_test::writeFile(path("v2"), "second volume ");
    dumpseal_test::writeFile(path("v3"), "third");
    // Signing prints nothing and appends the block to the last volume, v3.
    ASSERT_EQ(run({"--sign-dump", path("v1"), path("v2"), path("v3")}), 0) << output_;
    EXPECT_EQ(output_, "");
    EXPECT_EQ(run({"--verify-dump", path("v1"), path("v2"), path("v3")}), 0) << output_;
    // Volumes in another order do not match the signature.
    EXPECT_EQ(run({"--verify-dump", path("v2"), path("v1"), path("v3")}), 1);
    EXPECT_NE(output_, "");
}

TEST_F(Run, SessionLogHasStartAndFinishLinesOnlyWithASessionPath) {
    EXPECT_EQ(run({"--verify-dump", path("nothing"), "--verbose", "--debug"}), 1);
    // Without --session-path, no session folder is made even with verbose and debug logging.
    EXPECT_FALSE(std::filesystem::exists(path("session")));

    EXPECT_EQ(run({"--verify-dump", path("nothing"), "--session-path", path("session")}), 1);
    EXPECT_TRUE(std::filesystem::is_directory(path("session/archives")));
    const std::string log = readFile(path("session/migration.log"));
    EXPECT_NE(log.find("dumpseal started : dumpseal --verify-dump " + path("nothing") +
                       " --session-path"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("File " + path("nothing") + " not found"), std::string::npos) << log;
    EXPECT_NE(log.find("dumpseal finished. Exit code: 1"), std::string::npos) << log;
    // The private key text never reaches the session log.
    EXPECT_EQ(log.find("PRIVATE KEY"), std::string::npos) << log;
    // The session's logs are the writer's alone.
    for (const char* name : {"session/migration.log", "session/migration.log.debug"}) {
        struct stat status {};
        ASSERT_EQ(::stat(path(name).c_str(), &status), 0) << name;
        EXPECT_EQ(status.st_mode & 07777, 0600u) << name;
    }
}

TEST_F(Run, SessionThatCannotBeCreatedIsAnError) {
    dumpseal_test::writeFile(path("file"), "x");
    EXPECT_EQ(run({"--get-certificate", "--session-path", path("file")}), 1);
    EXPECT_EQ(output_, "Error: Unable to create session: Unable to create session directory\n");
    // No key read shows the session is set up, and fails, before the key store is touched.
    EXPECT_EQ(store_.reads, 0);
}

// A folder that another user owns, or may write without the sticky bit, or one reached through
// such a folder (which that user could swap for a link to anywhere), is refused naming it and
// its owner, and in a folder where others may put files (sticky) a link planted at the log's
// name is refused, never followed.
TEST_F(Run, ASessionFolderAnotherUserControlsIsRefusedAndNoLinkIsFollowed) {
    // otherUser may be empty. Rows that need a folder owned by another user are then skipped.
    const std::string me = platform::own_files::userName(::geteuid());
    const auto other = tovix::test::otherUser();
    const std::string target = path("root-only");
    dumpseal_test::writeFile(target, "secret");
    const struct {
        const char* name;
        mode_t mode;
        bool toOtherUser;
        const char* plantedLog; // a link to the target at that name, or null
        std::string refusal;
    } cases[] = {
        {"open", 0777, false, nullptr,
         "The folder " + path("open") + " of the user " + me +
             " may be written by other users (mode 0777)"},
        {"theirs", 0755, true, nullptr,
         "The folder " + path("theirs") + " belongs to the user nobody, not to " + me},
        {"theirs/session", 0755, false, nullptr,
         "The folder " + path("theirs/session") + " is reached through " + path("theirs") +
             ", a folder of the user nobody"},
        {"sticky", 01777, false, "migration.log",
         path("sticky") + "/migration.log is a link, which is not followed"},
        {"sticky-debug", 01777, false, "migration.log.debug",
         path("sticky-debug") + "/migration.log.debug is a link, which is not followed"},
    };
    for (const auto& c : cases) {
        const bool inTheirs = std::string(c.name).starts_with("theirs/");
        if ((c.toOtherUser || inTheirs) && !other)
            continue;
        SCOPED_TRACE(c.name);
        const std::string folder = path(c.name);
        std::filesystem::create_directory(folder);
        ::chmod(folder.c_str(), c.mode);
        if (c.toOtherUser)
            ::chown(folder.c_str(), other->uid, other->gid);
        if (c.plantedLog != nullptr)
            std::filesystem::create_symlink(target, folder + "/" + c.plantedLog);
        EXPECT_EQ(run({"--get-certificate", "--session-path", folder}), 1);
        EXPECT_EQ(output_.rfind("Error: Unable to create session: " + c.refusal, 0), 0u) << output_;
        // The target's contents are unchanged, so the planted link was not written through.
        EXPECT_EQ(readFile(target), "secret");
        EXPECT_EQ(store_.reads, 0);
    }
}

// The store delay keeps the first store in progress while the other threads arrive. One store in
// total shows the later threads waited and then found the stored pair.
TEST_F(Run, ConcurrentFirstUsesStoreOnePair) {
    store_.storeDelay = std::chrono::milliseconds(100);
    std::vector<std::thread> runs;
    for (int i = 0; i < 4; ++i)
        runs.emplace_back([this] { ensureServerKeypair(store_); });
    for (auto& t : runs)
        t.join();
    EXPECT_EQ(store_.stores, 1);
}

TEST_F(Run, HeldLockMakesAnotherRunWaitAndThenGiveUp) {
    // Holding the lock with a zero wait leaves the second lock in the thread nothing to do but
    // time out after 100 ms and throw.
    tovix::MachineLock held(tovix::kKeypairLockName, std::chrono::milliseconds(0));
    std::string failure;
    std::thread other([&] {
        failure = dumpseal_test::failureText([] {
            tovix::MachineLock second(tovix::kKeypairLockName, std::chrono::milliseconds(100));
        });
    });
    other.join();
    EXPECT_EQ(failure.rfind(
                  "GenerationError: Another dumpseal run is changing the backup sign key pair", 0),
              0u)
        << failure;
}

} // namespace
