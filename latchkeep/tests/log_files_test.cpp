// The files of the engine's logging: the user's alone, never reached through a link of their
// name, whatever appender the configuration names and after every rollover.
#include "engine_environment.h"

#include "lm_lib/config_store.h"

#include <log4cplus/hierarchy.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class EngineLogFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = EngineEnvironment::instance().root() + "/logs-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        boost::filesystem::remove_all(folder_);
        boost::filesystem::create_directories(folder_);
        mask_ = ::umask(022);
    }
    void TearDown() override {
        ::umask(mask_);
        log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
        initLogging("");
        boost::filesystem::remove_all(folder_);
    }

    // Configures the logger "engine_log_test" with one appender of that kind and settings, and
    // logs the lines through it.
    void logThrough(const std::string& appender, const std::string& settings, int lines = 1,
                    const std::string& line = "a line") {
        const std::string ini = folder_ + "/logging.ini";
        std::ofstream(ini) << "log4cplus.logger.engine_log_test=INFO, FILE\n"
                           << "log4cplus.appender.FILE=log4cplus::" << appender << "\n"
                           << "log4cplus.appender.FILE.File=" << log() << "\n"
                           << "log4cplus.appender.FILE.Append=true\n"
                           << settings
                           << "log4cplus.appender.FILE.layout=log4cplus::PatternLayout\n"
                           << "log4cplus.appender.FILE.layout.ConversionPattern=%m%n\n";
        initLogging(ini);
        const log4cplus::Logger logger = log4cplus::Logger::getInstance("engine_log_test");
        for (int i = 0; i < lines; ++i)
            LOG4CPLUS_INFO(logger, line);
        log4cplus::Logger::getDefaultHierarchy().resetConfiguration(); // closes the file
    }

    std::string log() const { return folder_ + "/engine.log"; }

    static std::string text(const std::string& path) {
        std::ostringstream out;
        out << std::ifstream(path).rdbuf();
        return out.str();
    }
    static mode_t modeOf(const std::string& path) {
        struct stat status {};
        EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    }

    std::string folder_;
    mode_t mask_ = 0;
};

const struct {
    const char* appender;
    const char* settings;
} kAppenders[] = {
    {"FileAppender", ""},
    {"RollingFileAppender", "log4cplus.appender.FILE.MaxFileSize=1MB\n"},
    // Kept by its name when closed, to be looked at.
    {"DailyRollingFileAppender",
     "log4cplus.appender.FILE.Schedule=DAILY\nlog4cplus.appender.FILE.RollOnClose=false\n"},
    {"TimeBasedRollingFileAppender",
     "log4cplus.appender.FILE.FilenamePattern=engine.%d{yyyy-MM-dd}.log\n"
     "log4cplus.appender.FILE.RollOnClose=false\n"},
};

// Made 0600 under a umask that would leave it readable by all, 0640 in a set-group-id folder
// (the group of the log's readers); an existing log others may read is narrowed and kept.
TEST_F(EngineLogFilesTest, EveryFileAppenderMakesItsLogForTheUserAloneAndNarrowsAnOpenOne) {
    for (const auto& kind : kAppenders) {
        SCOPED_TRACE(kind.appender);
        boost::filesystem::remove(log());
        logThrough(kind.appender, kind.settings);
        EXPECT_EQ(text(log()), "a line\n");
        EXPECT_EQ(modeOf(log()), 0600u);

        ASSERT_EQ(::chmod(log().c_str(), 0666), 0);
        logThrough(kind.appender, kind.settings);
        EXPECT_EQ(text(log()), "a line\na line\n");
        EXPECT_EQ(modeOf(log()), 0600u);

        boost::filesystem::remove(log());
        ASSERT_EQ(::chmod(folder_.c_str(), 02755), 0);
        logThrough(kind.appender, kind.settings);
        EXPECT_EQ(modeOf(log()), 0640u);
        ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    }
}

// A link at the log's name is not followed, and a file of another user not written: the
// appender is left out, and what the name leads to keeps its bytes.
TEST_F(EngineLogFilesTest, ALinkOrAnotherUsersFileAtTheNameIsNeverWritten) {
    const std::string victim = folder_ + "/victim";
    for (const auto& kind : kAppenders) {
        SCOPED_TRACE(kind.appender);
        std::ofstream(victim) << "keep";
        ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
        boost::filesystem::remove(log());
        ASSERT_EQ(::symlink(victim.c_str(), log().c_str()), 0);
        logThrough(kind.appender, kind.settings);
        EXPECT_EQ(text(victim), "keep");
        EXPECT_EQ(modeOf(victim), 0600u);
        struct stat status {};
        ASSERT_EQ(::lstat(log().c_str(), &status), 0);
        EXPECT_TRUE(S_ISLNK(status.st_mode));

        if (::geteuid() != 0)
            continue;
        boost::filesystem::remove(log());
        std::ofstream(log()) << "theirs";
        ASSERT_EQ(::chown(log().c_str(), 65534, 65534), 0);
        logThrough(kind.appender, kind.settings);
        EXPECT_EQ(text(log()), "theirs");
    }
}

// The lock file of an appender that locks its log between processes (UseLockFile), at its
// default name or at LockFile, is opened by the same rule and made for the user alone (no other
// user can then hold the lock each write waits for): a link there is not followed, another
// user's file is left alone, and in either case the appender is left out.
TEST_F(EngineLogFilesTest, TheLockFileOfALockedLogIsTheUsersAloneAndNeverALink) {
    const std::string hidden = folder_ + "/private";
    const std::string made = hidden + "/made";
    ASSERT_EQ(0, ::mkdir(hidden.c_str(), 0700));
    enum Planted { NOTHING, OPEN_FILE, LINK, OTHERS_FILE };
    for (const char* named : {"", "other.lock"}) {
        const std::string lockFile = *named == 0 ? log() + ".lock" : folder_ + "/" + named;
        const std::string settings =
            "log4cplus.appender.FILE.UseLockFile=true\n" +
            (*named == 0 ? std::string() : "log4cplus.appender.FILE.LockFile=" + lockFile + "\n");
        for (const auto& kind : kAppenders) {
            for (const Planted planted : {NOTHING, OPEN_FILE, LINK, OTHERS_FILE}) {
                SCOPED_TRACE(std::string(kind.appender) + " " + named + " " +
                             std::to_string(planted));
                if (planted == OTHERS_FILE && ::geteuid() != 0)
                    continue;
                boost::filesystem::remove(log());
                boost::filesystem::remove(lockFile);
                if (planted == LINK) {
                    ASSERT_EQ(0, ::symlink(made.c_str(), lockFile.c_str()));
                }
                if (planted == OPEN_FILE || planted == OTHERS_FILE) {
                    std::ofstream(lockFile) << "";
                    ASSERT_EQ(0, ::chmod(lockFile.c_str(), 0644));
                }
                if (planted == OTHERS_FILE) {
                    ASSERT_EQ(0, ::chown(lockFile.c_str(), 65534, 65534));
                }
                logThrough(kind.appender, kind.settings + settings);
                const bool used = planted == NOTHING || planted == OPEN_FILE;
                EXPECT_EQ(used ? "a line\n" : "", text(log()));
                EXPECT_FALSE(boost::filesystem::exists(made));
                struct stat status {};
                ASSERT_EQ(0, ::lstat(lockFile.c_str(), &status));
                EXPECT_EQ(planted == LINK, S_ISLNK(status.st_mode));
                if (planted != LINK) {
                    EXPECT_EQ(used ? 0600u : 0644u, status.st_mode & 0777);
                }
            }
        }
    }
}

// The file a rollover starts is made by the same rule: the user's alone, whatever the umask.
TEST_F(EngineLogFilesTest, TheLogARolloverStartsIsTheUsersAlone) {
    // The library's smallest size: 200 KB.
    logThrough("RollingFileAppender",
               "log4cplus.appender.FILE.MaxFileSize=200KB\n"
               "log4cplus.appender.FILE.MaxBackupIndex=1\n",
               3000, std::string(99, 'x'));
    ASSERT_TRUE(boost::filesystem::exists(log() + ".1"));
    EXPECT_EQ(modeOf(log() + ".1"), 0600u);
    EXPECT_EQ(modeOf(log()), 0600u);
    EXPECT_EQ(boost::filesystem::file_size(log()) + boost::filesystem::file_size(log() + ".1"),
              3000u * 100);
}

} // namespace
