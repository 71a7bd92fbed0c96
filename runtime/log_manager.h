// The process's single entry for log messages. A message goes, in this order, to the debug
// log (when the configuration asks for it), to the event log and to the console (switched per
// level in the execute context), then to every registered ILogHandler. Any thread may write,
// and add or remove handlers, at any time. Handlers are served one message at a time, so a
// handler never runs on two threads at once, and once its removal (its destructor) has
// returned it is not called again. A handler may log or remove itself while it runs, but must
// not wait for another thread that logs. ILogHandler joins the list in its constructor and
// leaves it in its destructor, while the derived handler does not exist yet or any more: a
// handler that other threads may log to is made before they start writing and outlives them.
#pragma once

#include "platform/win_types.h"
#include "runtime/vexception.h"

#include <cstdarg>
#include <mutex>
#include <span>
#include <string>
#include <vector>

enum class LogLevel : int {
    Info = 0,
    Warning = 1,
    Result = 2,
    Error = 3,
    Unexpected = 4,
    Crash = 5
};

// "Info" ... "Crash"; "Unknown level" for any other value.
const char* logLevelName(LogLevel level);

// A receiver of log messages. It registers itself with the LogManager when constructed and
// removes itself when destroyed; one still registered at exit is deleted by the LogManager, so
// a handler that stays registered must be allocated with new.
class ILogHandler {
public:
    ILogHandler();
    virtual ~ILogHandler();
    ILogHandler(const ILogHandler&) = delete;
    ILogHandler& operator=(const ILogHandler&) = delete;

    // Default: the rendered text of the exception.
    virtual void handle(LogLevel level, const vexception& e);
    virtual void handle(LogLevel level, const std::wstring& text) = 0;
    // Lines written together, in order. Default: each through handle; every line is handed
    // over also when one fails, and then the first failure is passed on. A handler that
    // writes to a file overrides it to write them at once.
    virtual void handleLines(LogLevel level, std::span<const std::wstring> lines);
};

class LogManager {
public:
    static LogManager& instance();
    // The instance while it exists (null before the first use and after exit began).
    static LogManager* existing();

    // Delivers to every output and every handler; then the first exception a handler threw
    // leaves this call.
    void write(LogLevel level, const vexception& e);
    // Formats with vaformat and delivers; never throws.
    void write(LogLevel level, const wchar_t* formatText, va_list arguments);
    // Delivers the text as it stands (handlers receive it as text); never throws.
    void write(LogLevel level, const std::wstring& text);
    // Delivers the lines as that many calls of the write above would, except that every handler
    // receives them together (handleLines), so a file gets them in one write; never throws.
    void write(LogLevel level, std::span<const std::wstring> lines);

    void addHandler(ILogHandler* handler);
    void removeHandler(ILogHandler* handler);

    void writeDebugLog(LogLevel level, const std::wstring& text);
    bool writeEventLog(LogLevel level, const std::wstring& text);
    void writeConsole(LogLevel level, const std::wstring& text);

    // The event source, registered on first use; null when that fails.
    HANDLE getEventLog();
    // The program's file name, such as "schemalift.exe" (the event source name).
    const std::wstring& eventSourceName();

    ~LogManager();
    LogManager(const LogManager&) = delete;
    LogManager& operator=(const LogManager&) = delete;

private:
    LogManager();

    template <typename Message> void deliverToHandlers(LogLevel level, const Message& message);
    // Writes to the debug log without looking at its switch; a failure is ignored.
    void writeDebugLogLine(LogLevel level, const std::wstring& text);

    HANDLE eventSourceLocked();

    std::mutex eventLock_; // guards eventSource_
    HANDLE eventSource_ = nullptr;
    const std::wstring eventSourceName_;
    // Guards handlers_ and is held while they are served; the thread serving may log again.
    std::recursive_mutex handlersLock_;
    std::vector<ILogHandler*> handlers_;
};

// Formats and writes through LogManager::instance; never throws.
void logMessage(LogLevel level, const wchar_t* formatText, ...);

// Whether the configuration asks for the debug log and for event-log output of the lower
// levels; the setting is read again on every 16th call.
bool isDebugLogEnabled();
