/*
 * Holds the one LogManager, made on first use of instance(), which sends each message first to the
 * debug log, then to the event log and the console when their per-level switches are on, and last
 * to every registered ILogHandler. The switches live in the execute context's flag block, which
 * the constructor fills with defaults only when no block is installed yet. Handlers join and leave
 * a list guarded by a recursive mutex, and each message is served from a copy of that list. When
 * the manager is destroyed, existing() turns null first, so the handlers it then deletes do not
 * try to remove themselves.
 */
#include "runtime/log_manager.h"

#include "platform/errors.h"
#include "runtime/execute_context.h"
#include "runtime/format.h"
#include "runtime/log_outputs.h"
#include "runtime/text.h"
#include "runtime/va_list_guard.h"
#include "runtime/vfilename.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cxxabi.h>
#include <exception>
#include <span>
#include <type_traits>

namespace {

// Indexed by the LogLevel value, so the order must follow the enum and the count must equal
// kLevelCount.
constexpr const char* kLevelNames[] = {"Info", "Warning", "Result", "Error", "Unexpected", "Crash"};
constexpr int kLevelCount = 6;

// Cleared first thing in the destructor, so ILogHandler destructors that run during or after it
// skip removeHandler.
LogManager* g_existing = nullptr;

bool isKnownLevel(LogLevel level) {
    const int value = static_cast<int>(level);
    return value >= 0 && value < kLevelCount;
}

// A switch of the level; levels outside 0 to 5 have none and are off.
bool switchedOn(std::size_t firstFlag, LogLevel level) {
    // Each output keeps six consecutive switches, so the console switch of Error is kConsoleFlag +
    // 3.
    return isKnownLevel(level) &&
           executeContextFlags()[firstFlag + static_cast<std::size_t>(level)] != 0;
}

// Serves every item, also when serving one before it fails; the first failure is passed on
// once all have been served.
template <typename Items, typename Serve> void serveEach(const Items& items, Serve serve) {
    // Only the first failure is kept; later ones are dropped once it is set.
    std::exception_ptr firstFailure;
    for (const auto& item : items) {
        try {
            serve(item);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
    }
    if (firstFailure)
        std::rethrow_exception(firstFailure);
}

// Defaults with the debug setting off: console 0,0,1,1,1,1 and event log 0,0,0,1,1,1 for Info to
// Crash; with it on, the event log switches are all 1. The setting is read once, here, not
// followed later.
void installDefaultSwitches() {
    if (executeContext().flags.load() != nullptr)
        return;
    // Value-initialised, so every other flag, including kConsoleUsedFlag, starts at 0.
    auto* block = new unsigned char[kFlagCount]();
    const unsigned char debug = isDebugLogEnabled() ? 1 : 0;
    for (int level = 0; level < kLevelCount; ++level) {
        const bool important = level >= static_cast<int>(LogLevel::Result);
        block[kConsoleFlag + level] = important ? 1 : 0;
        block[kEventLogFlag + level] = level >= static_cast<int>(LogLevel::Error) ? 1 : debug;
    }
    installExecuteContextFlags(block);
}

} // namespace

const char* logLevelName(LogLevel level) {
    return isKnownLevel(level) ? kLevelNames[static_cast<int>(level)] : "Unknown level";
}

ILogHandler::ILogHandler() {
    LogManager::instance().addHandler(this);
}

ILogHandler::~ILogHandler() {
    if (LogManager* manager = LogManager::existing())
        manager->removeHandler(this);
}

void ILogHandler::handle(LogLevel level, const vexception& e) {
    handle(level, e.toString());
}

void ILogHandler::handleLines(LogLevel level, std::span<const std::wstring> lines) {
    serveEach(lines, [&](const std::wstring& line) { handle(level, line); });
}

LogManager& LogManager::instance() {
    static LogManager manager;
    return manager;
}

LogManager* LogManager::existing() {
    return g_existing;
}

LogManager::LogManager() : eventSourceName_(VFileName::fileName(moduleName(nullptr))) {
    installDefaultSwitches();
    g_existing = this;
}

// Handlers are swapped out under the lock and deleted outside it, so each handler's destructor
// finds existing() null and never touches the emptied list.
LogManager::~LogManager() {
    g_existing = nullptr;
    if (eventSource_ != nullptr)
        logoutputs::deregisterEventSource(eventSource_);
    std::vector<ILogHandler*> remaining;
    {
        std::lock_guard guard(handlersLock_);
        remaining.swap(handlers_);
    }
    for (ILogHandler* handler : remaining)
        delete handler;
}

void LogManager::addHandler(ILogHandler* handler) {
    std::lock_guard guard(handlersLock_);
    handlers_.push_back(handler);
}

void LogManager::removeHandler(ILogHandler* handler) {
    std::lock_guard guard(handlersLock_);
    std::erase(handlers_, handler);
}

// Every handler receives the message, also when one before it fails.
template <typename Message>
void LogManager::deliverToHandlers(LogLevel level, const Message& message) {
    // Held through serving so that a handler runs on one thread at a time; being recursive, it
    // lets a handler that logs re-enter on the same thread.
    std::lock_guard guard(handlersLock_);
    // A handler may remove itself while it runs: serve a copy of the list, kept on the stack
    // for the few handlers a program has.
    constexpr std::size_t kFewHandlers = 8;
    std::array<ILogHandler*, kFewHandlers> few;
    std::vector<ILogHandler*> many;
    std::span<ILogHandler*> handlers;
    // The copy keeps the loop valid when a handler removes itself: three handlers are copied into
    // the stack array, nine into the vector.
    if (handlers_.size() <= kFewHandlers) {
        std::copy(handlers_.begin(), handlers_.end(), few.begin());
        handlers = std::span(few.data(), handlers_.size());
    } else {
        many = handlers_;
        handlers = many;
    }
    serveEach(handlers, [&](ILogHandler* handler) {
        // Line groups go to handleLines; text and exceptions pick the matching handle overload.
        if constexpr (std::is_same_v<Message, std::span<const std::wstring>>)
            handler->handleLines(level, message);
        else
            handler->handle(level, message);
    });
}

// Not wrapped in a try, so a handler's first exception leaves this call; the exception is rendered
// again for each output.
void LogManager::write(LogLevel level, const vexception& e) {
    writeDebugLog(level, e.toString());
    if (switchedOn(kEventLogFlag, level))
        writeEventLog(level, e.toString());
    if (switchedOn(kConsoleFlag, level))
        writeConsole(level, e.toString());
    deliverToHandlers(level, e);
}

void LogManager::write(LogLevel level, const wchar_t* formatText, va_list arguments) {
    try {
        // A failed formatting or any delivery failure is swallowed here, so the message is lost
        // without a sign.
        write(level, vaformat(formatText, arguments));
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

void LogManager::write(LogLevel level, const std::wstring& text) {
    try {
        writeDebugLog(level, text);
        if (switchedOn(kEventLogFlag, level))
            writeEventLog(level, text);
        if (switchedOn(kConsoleFlag, level))
            writeConsole(level, text);
        deliverToHandlers(level, text);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

// An empty group reaches no output and no handler.
void LogManager::write(LogLevel level, std::span<const std::wstring> lines) {
    if (lines.empty())
        return;
    try {
        // The switches are looked at once for the group.
        const bool toDebugLog = isDebugLogEnabled();
        const bool toEventLog = switchedOn(kEventLogFlag, level);
        const bool toConsole = switchedOn(kConsoleFlag, level);
        for (const std::wstring& line : lines) {
            if (toDebugLog)
                writeDebugLogLine(level, line);
            if (toEventLog)
                writeEventLog(level, line);
            if (toConsole)
                writeConsole(level, line);
        }
        deliverToHandlers(level, lines);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

void LogManager::writeDebugLog(LogLevel level, const std::wstring& text) {
    if (isDebugLogEnabled())
        writeDebugLogLine(level, text);
}

void LogManager::writeDebugLogLine(LogLevel level, const std::wstring& text) {
    try {
        // A line reads like "Error: text".
        logoutputs::writeDebugLogMessage(wstr(logLevelName(level), CP_ACP) + L": " + text);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

void LogManager::writeConsole(LogLevel /*level*/, const std::wstring& text) {
    try {
        unsigned char* flags = executeContextFlags();
        // A newline goes before every message but the first, so console output has no trailing
        // newline until the next message.
        if (flags[kConsoleUsedFlag] != 0)
            std::fputs("\n", stdout);
        else
            flags[kConsoleUsedFlag] = 1;
        std::fputs(cstr(text, CP_UTF8).c_str(), stdout);
        std::fflush(stdout);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

bool LogManager::writeEventLog(LogLevel level, const std::wstring& text) {
    try {
        std::lock_guard guard(eventLock_);
        HANDLE source = eventSourceLocked();
        if (source == nullptr)
            return false;
        // Info, Warning and Result map to their own types; Error, Unexpected, Crash and any
        // unknown level become error entries.
        WORD type = logoutputs::EVENTLOG_ERROR_TYPE;
        if (level == LogLevel::Info)
            type = logoutputs::EVENTLOG_INFORMATION_TYPE;
        else if (level == LogLevel::Warning)
            type = logoutputs::EVENTLOG_WARNING_TYPE;
        else if (level == LogLevel::Result)
            type = logoutputs::EVENTLOG_SUCCESS;
        if (logoutputs::reportEvent(source, type, text, moduleName(nullptr)))
            return true;
        // After a failed report the source is dropped, so the next write registers it again.
        logoutputs::deregisterEventSource(eventSource_);
        eventSource_ = nullptr;
        return false;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return false;
    }
}

HANDLE LogManager::getEventLog() {
    std::lock_guard guard(eventLock_);
    return eventSourceLocked();
}

// Caller holds eventLock_. A failed registration throws and is caught here, leaving null, so every
// later call retries.
HANDLE LogManager::eventSourceLocked() {
    if (eventSource_ != nullptr)
        return eventSource_;
    try {
        eventSource_ = logoutputs::registerEventSource(eventSourceName());
        if (eventSource_ == nullptr)
            throwOsError(L"RegisterEventSource", GetLastError(),
                         VPLACE(L"", "LogManager::getEventLog"));
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        eventSource_ = nullptr;
    }
    return eventSource_;
}

const std::wstring& LogManager::eventSourceName() {
    return eventSourceName_;
}

void logMessage(LogLevel level, const wchar_t* formatText, ...) {
    va_list arguments;
    va_start(arguments, formatText);
    VaListGuard end(arguments);
    LogManager::instance().write(level, formatText, arguments);
}

bool isDebugLogEnabled() {
    static std::atomic<unsigned> calls{0};
    static std::atomic<DWORD> cached{0};
    // The setting is read on calls 0, 16, 32 and so on; the calls between return the cached value.
    if (calls.fetch_add(1) % 16 == 0) {
        DWORD value = 0;
        const DWORD code = logoutputs::readDebugSetting(value);
        // A missing value keeps the earlier cache, and another error answers false for this call
        // only without changing the cache.
        if (code == ERROR_SUCCESS)
            cached = value;
        else if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
            return false; // a failed read counts as off; an absent value keeps the cache
    }
    return cached.load() != 0;
}
