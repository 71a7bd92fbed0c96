// The logging front of dumpseal: a process logger with a level threshold over a debug log
// written through log4cpp into the session folder.
#pragma once

#include <boost/format.hpp>

#include <string>
#include <vector>

#include "dumpseal/commons/exceptions.h"

namespace tovix {

class DebugLog {
public:
    virtual ~DebugLog() = default;
    virtual void log(const IExTraceable& e) = 0;
    virtual void log(const boost::format& message) = 0;
    virtual void log(const std::string& text) = 0;
    virtual void logError(const std::string& text) = 0;
    virtual bool isVerboseMode() const = 0;
    virtual bool isDebugMode() const = 0;
};

// Writes to the log4cpp category "p.log": messages at INFO, errors at ERROR.
class Log4cppDebugLog : public DebugLog {
public:
    Log4cppDebugLog(bool verbose, bool debug) : verbose_(verbose), debug_(debug) {}
    void log(const IExTraceable& e) override;
    void log(const boost::format& message) override;
    void log(const std::string& text) override;
    void logError(const std::string& text) override;
    bool isVerboseMode() const override { return verbose_; }
    bool isDebugMode() const override { return debug_; }

private:
    bool verbose_;
    bool debug_;
};

// The debug log of this run; null while logging is off.
extern DebugLog* theDebugLog;

// Level 0 is an error; a message passes when its level is not above the threshold.
class Logger {
public:
    static const int kCreatedLevel = 2;

    static Logger* CreateInstance();
    static void FreeInstance();
    static Logger* Get() { return m_pInstance; }

    void LogMessage(int level, const std::string& text);
    void LogMessage(int level, const IExTraceable& e);
    // `format` takes %1% and %2% in Boost format syntax.
    void LogMessage(int level, const std::string& format, const std::string& first,
                    const std::string& second);
    void AddMessage(int level, const std::string& text);
    void AddMessage(int level, const IExTraceable& e);

    int level() const { return level_; }
    void setLevel(int level) { level_ = level; }

private:
    Logger(DebugLog* debugLog, int level) : debugLog_(debugLog), level_(level) {}
    bool passes(int level) const { return level <= level_; }

    DebugLog* debugLog_;
    int level_;
    static Logger* m_pInstance;
    static int m_instanceNumber;
};

// Set once log4cpp has been configured; it is configured at most once per process.
extern bool log4cppInitialized;

// Configures log4cpp from <product root>/QMT/log4cpp.properties with the variables
// LOG_FILE_NAME (the session log) and CUSTOM_LOG_FILE_NAME (the environment's CUSTOM_LOG).
// The appender "A2" stays on the root category only when keepDebugAppender is set; the
// appender "CUSTOMLOG" joins it when CUSTOM_LOG is set. Needs theSession.
void initializeLog4Cpp(bool keepDebugAppender);

// Logging is on for the lifetime of this object (threshold 3, or 4 with debug).
class DebugLogLifetimeController {
public:
    DebugLogLifetimeController(bool verbose, bool debug);
    ~DebugLogLifetimeController();
    DebugLogLifetimeController(const DebugLogLifetimeController&) = delete;
    DebugLogLifetimeController& operator=(const DebugLogLifetimeController&) = delete;
};

// Logs "<name> started : <arguments>" now and "<name> finished. Exit code: <code>" at its end.
class StartStopLogger {
public:
    StartStopLogger(const std::string& name, int argc, const char* const* argv);
    ~StartStopLogger();
    void setExitCode(int code) { exitCode_ = code; }
    StartStopLogger(const StartStopLogger&) = delete;
    StartStopLogger& operator=(const StartStopLogger&) = delete;

private:
    std::string name_;
    int exitCode_ = -1; // -1: not reported
};

} // namespace tovix

// Owned copies of command-line arguments.
class ArgList {
public:
    void push_back(const char* text) { entries_.emplace_back(text ? text : ""); }
    void clear() { entries_.clear(); }
    // The arguments separated by blanks, each quoted as needed; an empty one as "".
    std::string getStringRepresentation() const;

private:
    std::vector<std::string> entries_;
};

std::string ll2str(long long value);
