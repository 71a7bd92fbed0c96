#include "lm_lib/own_log_appenders.h"

#include "platform/own_log_file.h"

#include <log4cplus/configurator.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/helpers/loglog.h>
#include <log4cplus/helpers/timehelper.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/logger.h>

#include <cerrno>
#include <cstring>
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

// A log file claimed for an appender: its folder (reached by its path as given) and the file
// in it opened by the rule above.
class ClaimedLog {
public:
    explicit ClaimedLog(const std::string& path) {
        if (path.empty())
            throw std::runtime_error("a file appender without a File is not used: give it one");
        const std::size_t slash = path.rfind('/');
        name_ = path.substr(slash == std::string::npos ? 0 : slash + 1);
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
        folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        file_ = folder_ < 0 ? -1 : platform::own_files::openOwnLog(folder_, name_);
        if (file_ < 0) {
            const int error = errno;
            const std::string why = error == ELOOP   ? "a link, which is not followed"
                                    : error == EPERM ? "not a plain file of this user alone"
                                                     : std::strerror(error);
            if (folder_ >= 0)
                ::close(folder_);
            throw std::runtime_error("the log " + path + " is not written: " + why);
        }
    }
    ~ClaimedLog() {
        if (file_ >= 0)
            ::close(file_);
        if (folder_ >= 0)
            ::close(folder_);
    }
    ClaimedLog(const ClaimedLog&) = delete;
    ClaimedLog& operator=(const ClaimedLog&) = delete;

    // The properties with the open file in place of the name, for the appender's first open.
    Properties forFirstOpen(const Properties& properties) const {
        Properties opened = properties;
        opened.setProperty(LOG4CPLUS_TEXT("File"),
                           LOG4CPLUS_STRING_TO_TSTRING(descriptorPath(file_)));
        // The lock file, when one is used, beside the log as the library would name it.
        if (properties.getProperty(LOG4CPLUS_TEXT("LockFile")).empty())
            opened.setProperty(LOG4CPLUS_TEXT("LockFile"),
                               LOG4CPLUS_STRING_TO_TSTRING(inFolder() + ".lock"));
        return opened;
    }
    // The log's name through the folder's descriptor: renames and reopens stay in that folder.
    std::string inFolder() const { return descriptorPath(folder_) + "/" + name_; }
    const std::string& name() const { return name_; }
    int takeFolder() { return std::exchange(folder_, -1); }

private:
    std::string name_;
    int folder_ = -1;
    int file_ = -1;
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
    ClaimedLog claimed(LOG4CPLUS_TSTRING_TO_STRING(properties.getProperty(LOG4CPLUS_TEXT("File"))));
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
