#include "dumpseal/commons/logging.h"

#include <gtest/gtest.h>

#include <log4cpp/Category.hh>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "dumpseal/commons/error_kinds.h"
#include "dumpseal/commons/session.h"
#include "test_support.h"

namespace {

using dumpseal_test::readFile;

// A product root with the backup component's log configuration and a session folder.
class LoggingFront : public dumpseal_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        std::filesystem::create_directories(dir_ / "root" / "QMT");
        dumpseal_test::writeFile(dir_ / "root" / "QMT" / "log4cpp.properties",
                                 "log4cpp.rootCategory=INFO, A1, A2\n"
                                 "log4cpp.appender.A1=FileAppender\n"
                                 "log4cpp.appender.A1.fileName=${LOG_FILE_NAME}\n"
                                 "log4cpp.appender.A1.layout=PatternLayout\n"
                                 "log4cpp.appender.A1.layout.ConversionPattern=%p %c: %m%n\n"
                                 "log4cpp.appender.A2=FileAppender\n"
                                 "log4cpp.appender.A2.fileName=" +
                                     path("debug.log") +
                                     "\n"
                                     "log4cpp.appender.A2.layout=PatternLayout\n"
                                     "log4cpp.appender.A2.layout.ConversionPattern=%m%n\n"
                                     "log4cpp.appender.CUSTOMLOG=FileAppender\n"
                                     "log4cpp.appender.CUSTOMLOG.fileName=${CUSTOM_LOG_FILE_NAME}\n"
                                     "log4cpp.appender.CUSTOMLOG.layout=PatternLayout\n"
                                     "log4cpp.appender.CUSTOMLOG.layout.ConversionPattern=%m%n\n");
        ::setenv("PRODUCT_ROOT_D", (dir_ / "root").c_str(), 1);
        ::unsetenv("CUSTOM_LOG");
        session_ = std::make_unique<tovix::SessionLifetimeController>(path("session"));
    }
    void TearDown() override {
        session_.reset();
        log4cpp::Category::shutdownForced();
        tovix::log4cppInitialized = false;
        ::unsetenv("PRODUCT_ROOT_D");
        ::unsetenv("CUSTOM_LOG");
        TempDirTest::TearDown();
    }
    std::string sessionLog() const { return readFile(path("session/migration.log")); }
    std::unique_ptr<tovix::SessionLifetimeController> session_;
};

TEST_F(LoggingFront, RunLogsStartAndFinishLines) {
    const char* argv[] = {"/usr/bin/dumpseal", "sign-dump", "/dumps/with blank/vol1", ""};
    {
        tovix::DebugLogLifetimeController logging(false, false);
        EXPECT_EQ(tovix::Logger::Get()->level(), 3);
        tovix::StartStopLogger run("dumpseal", 4, argv);
        tovix::Logger::Get()->LogMessage(4, "hidden below the threshold");
        tovix::Logger::Get()->LogMessage(0, "an error");
        run.setExitCode(0);
    }
    EXPECT_EQ(tovix::Logger::Get(), nullptr);
    EXPECT_EQ(sessionLog(), "INFO p.log: dumpseal started : /usr/bin/dumpseal sign-dump "
                            "\"/dumps/with blank/vol1\" \"\"\n"
                            "ERROR p.log: an error\n"
                            "INFO p.log: dumpseal finished. Exit code: 0\n");
    EXPECT_EQ(readFile(path("debug.log")), ""); // A2 is removed without debug
}

TEST_F(LoggingFront, DebugKeepsTheDebugAppenderAndRaisesTheThreshold) {
    const char* argv[] = {"dumpseal"};
    {
        tovix::DebugLogLifetimeController logging(true, true);
        EXPECT_EQ(tovix::Logger::Get()->level(), 4);
        EXPECT_FALSE(tovix::theDebugLog->isVerboseMode());
        EXPECT_TRUE(tovix::theDebugLog->isDebugMode());
        tovix::StartStopLogger run("dumpseal", 1, argv); // exit code never reported
        auto failure = tovix::Exc<tovix::SignError>("tovix::signDumpFile", "sign.cpp", 3) %
                       "Cannot read file x";
        tovix::Logger::Get()->LogMessage(3, failure);
        tovix::Logger::Get()->LogMessage(4, "%1% and %2%", "one", "two");
        tovix::Logger::Get()->LogMessage(4, "%1% %2% %3%", "one", "two"); // a format error
    }
    const std::string log = sessionLog();
    EXPECT_NE(log.find("INFO p.log: SignError["), std::string::npos) << log;
    EXPECT_NE(log.find("]: Cannot read file x [sign.cpp:3]\ntovix::signDumpFile\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("INFO p.log: one and two\n"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO p.log: boost::too_few_args: format-string referred to more arguments "
                       "than were passed: %1% %2% %3%\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("dumpseal finished.  (exit code is not reported)\n"), std::string::npos)
        << log;
    EXPECT_NE(readFile(path("debug.log")).find("dumpseal started : dumpseal\n"), std::string::npos);
}

TEST_F(LoggingFront, CustomLogJoinsTheRootCategory) {
    ::setenv("CUSTOM_LOG", path("custom.log").c_str(), 1);
    {
        tovix::DebugLogLifetimeController logging(true, false);
        EXPECT_TRUE(tovix::theDebugLog->isVerboseMode());
        tovix::Logger::Get()->LogMessage(3, "to both");
    }
    EXPECT_EQ(readFile(path("custom.log")), "to both\n");
    EXPECT_EQ(sessionLog(), "INFO p.log: to both\n");
}

// CUSTOM_LOG may name a stream rather than a file (/dev/stderr, a shell's /dev/fd/N).
TEST_F(LoggingFront, CustomLogMayBeAStream) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::setenv("CUSTOM_LOG", ("/proc/self/fd/" + std::to_string(pipeEnds[1])).c_str(), 1);
    {
        tovix::DebugLogLifetimeController logging(true, false);
        tovix::Logger::Get()->LogMessage(3, "to the pipe");
    }
    ::close(pipeEnds[1]);
    char buffer[64] = {};
    const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
    ::close(pipeEnds[0]);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "to the pipe\n");
}

TEST_F(LoggingFront, MissingConfigurationFailsTheController) {
    std::filesystem::remove(dir_ / "root" / "QMT" / "log4cpp.properties");
    EXPECT_THROW(tovix::DebugLogLifetimeController(false, false), std::exception);
    EXPECT_FALSE(tovix::log4cppInitialized);
}

TEST(LoggerWithoutLog, LogsNothingAndFormatsSafely) {
    EXPECT_EQ(tovix::Logger::Get(), nullptr);
    tovix::Logger* logger = tovix::Logger::CreateInstance();
    EXPECT_EQ(logger->level(), 2);
    logger->LogMessage(0, "%1% %2% %3%", "a", "b"); // no debug log: nothing happens
    tovix::Logger::FreeInstance();
    EXPECT_EQ(tovix::Logger::Get(), nullptr);

    ArgList arguments;
    arguments.push_back("a b");
    arguments.push_back("");
    arguments.push_back("c");
    EXPECT_EQ(arguments.getStringRepresentation(), "\"a b\" \"\" c");
    arguments.clear();
    EXPECT_EQ(arguments.getStringRepresentation(), "");
    EXPECT_EQ(ll2str(-9000000000LL), "-9000000000");
}

} // namespace
