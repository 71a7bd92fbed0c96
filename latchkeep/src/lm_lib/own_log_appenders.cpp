#include "lm_lib/own_log_appenders.h"

#include "platform/own_files.h"

#include <log4cplus/configurator.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/helpers/loglog.h>
#include <log4cplus/helpers/timehelper.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/logger.h>

#include <cerrno>
#include <cxxabi.h>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using log4cplus::helpers::Properties;

std::string descriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// The folder of the file (reached by its path as given), held open; name receives the file's
// name in it.
int openFolderOf(const std::string& path, std::string& name) {
    const std::size_t slash = path.rfind('/');
    name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// A log file claimed for an appender: its folder and the file in it opened by the rule above,
// and, when the appender locks its file between processes (UseLockFile), its lock file (LockFile,
// by default the log's name with ".lock" beside it) opened by the same rule, 0600 whatever the
// folder: no other user can then hold the lock that every write of the log waits for.
class ClaimedLog {
public:
    explicit ClaimedLog(const Properties& properties) {
        const std::string path =
            LOG4CPLUS_TSTRING_TO_STRING(properties.getProperty(LOG4CPLUS_TEXT("File")));
        if (path.empty())
            throw std::runtime_error("a file appender without a File is not used: give it one");
        folder_ = openFolderOf(path, name_);
        file_ = folder_ < 0 ? -1 : platform::own_files::openOwnLog(folder_, name_);
        if (file_ < 0)
            refuse(path);
        bool locked = false;
        properties.getBool(locked, LOG4CPLUS_TEXT("UseLockFile"));
        if (!locked)
            return;
        std::string lockPath =
            LOG4CPLUS_TSTRING_TO_STRING(properties.getProperty(LOG4CPLUS_TEXT("LockFile")));
        if (lockPath.empty()) {
            lockPath = path + ".lock";
            lockFile_ = platform::own_files::openOwnPrivateAt(folder_, name_ + ".lock");
        } else {
            std::string lockName;
            const int lockFolder = openFolderOf(lockPath, lockName);
            lockFile_ =
                lockFolder < 0 ? -1 : platform::own_files::openOwnPrivateAt(lockFolder, lockName);
            const int error = errno;
            if (lockFolder >= 0)
                ::close(lockFolder);
            errno = error;
        }
        if (lockFile_ < 0)
            refuse(lockPath);
    }
    ~ClaimedLog() { closeAll(); }
    ClaimedLog(const ClaimedLog&) = delete;
    ClaimedLog& operator=(const ClaimedLog&) = delete;

    // The properties with the open files in place of their names, for the appender's first open.
    Properties forFirstOpen(const Properties& properties) const {
        Properties opened = properties;
        opened.setProperty(LOG4CPLUS_TEXT("File"),
                           LOG4CPLUS_STRING_TO_TSTRING(descriptorPath(file_)));
        if (lockFile_ >= 0)
            opened.setProperty(LOG4CPLUS_TEXT("LockFile"),
                               LOG4CPLUS_STRING_TO_TSTRING(descriptorPath(lockFile_)));
        return opened;
    }
    const std::string& name() const { return name_; }
    int takeFolder() { return std::exchange(folder_, -1); }

private:
    // Says why the file at the path was not opened by the rule.
    [[noreturn]] void refuse(const std::string& path) {
        const std::string why = platform::own_files::fileRefusal(path, errno);
        closeAll();
        throw std::runtime_error(why);
    }
    void closeAll() {
        for (int* fd : {&lockFile_, &file_, &folder_})
            if (*fd >= 0)
                ::close(std::exchange(*fd, -1));
    }

    std::string name_;
    int folder_ = -1;
    int file_ = -1;
    int lockFile_ = -1;
};

// A file appender of the library whose every open (the first, and those after a rollover or a
// failed write) opens its file by the rule and hands the library the open file.
template <typename Base> class OwnLogAppender : public Base {
public:
    OwnLogAppender(ClaimedLog& claimed, const Properties& properties)
        : Base(claimed.forFirstOpen(properties)), name_(claimed.name()),
          folder_(claimed.takeFolder()) {
        this->filename = LOG4CPLUS_STRING_TO_TSTRING(descriptorPath(folder_) + "/" + name_);
        if constexpr (std::is_same_v<Base, log4cplus::DailyRollingFileAppender>)
            this->scheduledFilename = this->getFilename(log4cplus::helpers::now());
    }
    ~OwnLogAppender() override {
        // Closed (and, where the appender rolls over on closing, rolled over) while its folder
        // is still open.
        this->destructorImpl();
        ::close(folder_);
    }

protected:
    void open(std::ios_base::openmode mode) override {
        const int fd = platform::own_files::openOwnLog(folder_, name_);
        if (fd < 0) {
            this->getErrorHandler()->error(LOG4CPLUS_TEXT("The log is not written: ") +
                                           this->filename + LOG4CPLUS_TEXT(" is a link or not ") +
                                           LOG4CPLUS_TEXT("a plain file of this user alone"));
            return;
        }
        const log4cplus::tstring named =
            std::exchange(this->filename, LOG4CPLUS_STRING_TO_TSTRING(descriptorPath(fd)));
        Base::open(mode);
        this->filename = named;
        ::close(fd);
    }

private:
    std::string name_;
    int folder_;
};

template <typename Base> log4cplus::SharedAppenderPtr makeOwn(const Properties& properties) {
    ClaimedLog claimed(properties);
    return log4cplus::SharedAppenderPtr(new OwnLogAppender<Base>(claimed, properties));
}

// The file appenders by their class names in the properties.
const struct {
    const log4cplus::tchar* kind;
    log4cplus::SharedAppenderPtr (*make)(const Properties&);
} kFileAppenders[] = {
    {LOG4CPLUS_TEXT("log4cplus::FileAppender"), makeOwn<log4cplus::FileAppender>},
    {LOG4CPLUS_TEXT("log4cplus::RollingFileAppender"), makeOwn<log4cplus::RollingFileAppender>},
    {LOG4CPLUS_TEXT("log4cplus::DailyRollingFileAppender"),
     makeOwn<log4cplus::DailyRollingFileAppender>},
    {LOG4CPLUS_TEXT("log4cplus::TimeBasedRollingFileAppender"),
     makeOwn<log4cplus::TimeBasedRollingFileAppender>},
};

// The library's configurator, but for the file appenders, which the engine makes. (The library's
// factory registry is not used for them: it keeps what it is given to the end of the process,
// beyond the unloading of the engine's module.)
class OwnLogConfigurator : public log4cplus::PropertyConfigurator {
public:
    explicit OwnLogConfigurator(const Properties& properties) : PropertyConfigurator(properties) {}

    void configure() override {
        bool flag = false;
        if (properties.getBool(flag, LOG4CPLUS_TEXT("configDebug")))
            log4cplus::helpers::getLogLog().setInternalDebugging(flag);
        if (properties.getBool(flag, LOG4CPLUS_TEXT("quietMode")))
            log4cplus::helpers::getLogLog().setQuietMode(flag);
        bool disableOverride = false;
        properties.getBool(disableOverride, LOG4CPLUS_TEXT("disableOverride"));

        const log4cplus::tstring prefix = LOG4CPLUS_TEXT("appender.");
        std::vector<
            std::pair<log4cplus::tstring, log4cplus::SharedAppenderPtr (*)(const Properties&)>>
            own;
        for (const log4cplus::tstring& key : properties.propertyNames()) {
            // The appender's class stands at "appender.NAME", its settings below it.
            if (key.rfind(prefix, 0) != 0 ||
                key.find(LOG4CPLUS_TEXT('.'), prefix.size()) != log4cplus::tstring::npos)
                continue;
            for (const auto& fileAppender : kFileAppenders)
                if (properties.getProperty(key) == fileAppender.kind)
                    own.emplace_back(key.substr(prefix.size()), fileAppender.make);
        }
        for (const auto& [name, make] : own)
            properties.removeProperty(prefix + name); // not made by the library
        configureAppenders();
        for (const auto& [name, make] : own) {
            try {
                log4cplus::SharedAppenderPtr appender =
                    make(properties.getPropertySubset(prefix + name + LOG4CPLUS_TEXT(".")));
                appender->setName(name);
                appenders[name] = appender;
            } catch (abi::__forced_unwind&) {
                throw;
            } catch (const std::exception& e) {
                log4cplus::helpers::getLogLog().error(LOG4CPLUS_TEXT("The log appender ") + name +
                                                      LOG4CPLUS_TEXT(" is left out: ") +
                                                      LOG4CPLUS_C_STR_TO_TSTRING(e.what()));
            }
        }
        configureLoggers();
        configureAdditivity();
        if (disableOverride)
            h.disable(log4cplus::Hierarchy::DISABLE_OVERRIDE);
        appenders.clear(); // the loggers hold what they use
    }
};

} // namespace

void configureLogging(const Properties& properties) {
    OwnLogConfigurator(properties).configure();
}

void stopLogging() {
    log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
}
