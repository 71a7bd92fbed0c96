/*
 * Keeps a process-wide, reference-counted Logger that filters by level and forwards to
 * theDebugLog, a log4cpp sink writing to category "p.log". DebugLogLifetimeController configures
 * log4cpp once, replaces theDebugLog and sets the logger's threshold; its destructor deletes the
 * sink and drops one logger reference. The log file variables are claimed through theSession, and
 * without one LOG_FILE_NAME is empty. StartStopLogger writes start and end lines through whatever
 * logger exists at the time.
 */
#include "dumpseal/commons/logging.h"

#include <log4cpp/Appender.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/PropertyConfigurator.hh>

#include <cstdlib>

#include "dumpseal/commons/session.h"

namespace tovix {

DebugLog* theDebugLog = nullptr;
bool log4cppInitialized = false;
Logger* Logger::m_pInstance = nullptr;
int Logger::m_instanceNumber = 0;

namespace {

const int kMessageLevel = 3;
const int kDebugLevel = 4;

log4cpp::Category& programCategory() {
    // The function-local static looks the category up once, on first use.
    static log4cpp::Category& category = log4cpp::Category::getInstance("p.log");
    return category;
}

} // namespace

void Log4cppDebugLog::log(const IExTraceable& e) {
    log(formatPlainTextMessage(e));
}
void Log4cppDebugLog::log(const boost::format& message) {
    log(message.str());
}
void Log4cppDebugLog::log(const std::string& text) {
    programCategory().info(text);
}
void Log4cppDebugLog::logError(const std::string& text) {
    programCategory().error(text);
}

Logger* Logger::CreateInstance() {
    // Each call adds one reference, and FreeInstance deletes the logger only when the count falls
    // back to zero, so calls must pair.
    if (!m_pInstance)
        m_pInstance = new Logger(theDebugLog, kCreatedLevel);
    ++m_instanceNumber;
    // Reads theDebugLog again on every call, because the controller replaces the sink just before
    // calling this.
    m_pInstance->debugLog_ = theDebugLog;
    return m_pInstance;
}

void Logger::FreeInstance() {
    if (!m_pInstance)
        return;
    // Refreshing the pointer after the controller has nulled theDebugLog keeps any remaining
    // reference from writing to the deleted sink.
    m_pInstance->debugLog_ = theDebugLog;
    if (--m_instanceNumber <= 0) {
        delete m_pInstance;
        m_pInstance = nullptr;
        m_instanceNumber = 0;
    }
}

void Logger::LogMessage(int level, const std::string& text) {
    if (passes(level))
        AddMessage(level, text);
}

void Logger::LogMessage(int level, const IExTraceable& e) {
    if (passes(level))
        AddMessage(level, e);
}

void Logger::LogMessage(int level, const std::string& format, const std::string& first,
                        const std::string& second) {
    if (!passes(level))
        return;
    std::string text;
    try {
        // Example: "%1% started : %2%" with "tool" and "-v" gives "tool started : -v". A malformed
        // format is logged as the Boost error text followed by the format instead of throwing.
        text = (boost::format(format) % first % second).str();
    } catch (const boost::io::format_error& error) {
        text = (boost::format("%1%: %2%") % error.what() % format).str();
    }
    AddMessage(level, text);
}

void Logger::AddMessage(int level, const std::string& text) {
    if (!debugLog_)
        return;
    // Level 0 goes to the ERROR priority and every other level goes to INFO.
    if (level == 0)
        debugLog_->logError(text);
    else
        debugLog_->log(text);
}

void Logger::AddMessage(int level, const IExTraceable& e) {
    AddMessage(level, formatPlainTextMessage(e));
}

void initializeLog4Cpp(bool keepDebugAppender) {
    // Once log4cpp is configured, later calls return at once, so a later call's keepDebugAppender
    // has no effect.
    if (log4cppInitialized)
        return;

    // The property configurator resolves ${NAME} from the environment when the file does not
    // define NAME, so the variables are handed over there.
    const char* customLog = std::getenv("CUSTOM_LOG");
    std::string logFile = theSession ? theSession->getLogFileName() : std::string();
    std::string customLogFile = customLog ? customLog : "";
    if (theSession) {
        // The session log and its debug log beside it, the files the product's properties name,
        // and the custom log the environment names: opened here, checked, and handed over
        // through this process's descriptors, so the library opens nothing else.
        logFile = theSession->claimLogFiles();
        if (!customLogFile.empty())
            customLogFile = theSession->claimCustomLog(customLogFile);
    }
    ::setenv("LOG_FILE_NAME", logFile.c_str(), 1);
    ::setenv("CUSTOM_LOG_FILE_NAME", customLogFile.c_str(), 1);

    // Reading the product root parameter can throw ParamError; in that case log4cppInitialized
    // stays false and a later call tries again.
    log4cpp::PropertyConfigurator::configure(files::getQmtLogConfigFileName());

    // Appenders are looked up by name among all configured ones, attached or not.
    log4cpp::Category& root = log4cpp::Category::getRoot();
    if (!keepDebugAppender) {
        if (log4cpp::Appender* debugAppender = log4cpp::Appender::getAppender("A2"))
            root.removeAppender(debugAppender);
    }
    if (customLog) {
        log4cpp::Appender* custom = log4cpp::Appender::getAppender("CUSTOMLOG");
        // Adds CUSTOMLOG only when it is not already attached, so lines are not written twice.
        if (custom && !root.getAllAppenders().count(custom))
            root.addAppender(*custom);
    }
    log4cppInitialized = true;
}

DebugLogLifetimeController::DebugLogLifetimeController(bool verbose, bool debug) {
    initializeLog4Cpp(debug);
    delete theDebugLog;
    // Verbose mode is dropped whenever debug is on; the logger picks up the new sink in
    // CreateInstance on the next line.
    theDebugLog = new Log4cppDebugLog(verbose && !debug, debug);
    // Example: a debug run gives threshold 4, so level-4 messages pass; otherwise the threshold is
    // 3 and they are dropped.
    Logger::CreateInstance()->setLevel(debug ? kDebugLevel : kMessageLevel);
}

DebugLogLifetimeController::~DebugLogLifetimeController() {
    delete theDebugLog;
    theDebugLog = nullptr;
    Logger::FreeInstance();
}

StartStopLogger::StartStopLogger(const std::string& name, int argc, const char* const* argv)
    : name_(name) {
    ArgList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(argv[i]);
    if (Logger* logger = Logger::Get())
        logger->LogMessage(kMessageLevel, "%1% started : %2%", name_,
                           arguments.getStringRepresentation());
}

StartStopLogger::~StartStopLogger() {
    Logger* logger = Logger::Get();
    // Skips the end line under the same threshold test LogMessage applies, then writes it directly
    // through AddMessage.
    if (!logger || logger->level() < kMessageLevel)
        return;
    const std::string ending =
        exitCode_ == -1 ? " (exit code is not reported)" : "Exit code: " + ll2str(exitCode_);
    logger->AddMessage(kMessageLevel, name_ + " finished. " + ending);
}

} // namespace tovix

std::string ArgList::getStringRepresentation() const {
    std::string text;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (i)
            text += ' ';
        // Arguments with no blanks or special characters pass unchanged, and an empty one is
        // written as "" so it stays visible.
        text += entries_[i].empty() ? "\"\"" : tovix::sh_quote(entries_[i]);
    }
    return text;
}

std::string ll2str(long long value) {
    return std::to_string(value);
}
