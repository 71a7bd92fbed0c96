#pragma once
// The engine's named loggers. Lines are composed only when their level is enabled:
//   LOG4CPLUS_TRACE(engineLogger("deadlock_detector"), "[Deadlock Detector] " << text);
// A null name gives the root logger.

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

inline log4cplus::Logger engineLogger(const char* name) {
    return name == nullptr ? log4cplus::Logger::getRoot()
                           : log4cplus::Logger::getInstance(LOG4CPLUS_C_STR_TO_TSTRING(name));
}

// The logger of `name`, for a caller that keeps it: a lookup takes the logging library's mutex
// and searches its map, and the lock calls ask for their logger several times each. A later
// configuration changes the kept logger in place. It is never destroyed: at exit the logging
// library may be gone before it.
//   const log4cplus::Logger& logger() {
//       static const log4cplus::Logger& kept = keptEngineLogger("authorizer");
//       return kept;
//   }
inline const log4cplus::Logger& keptEngineLogger(const char* name) {
    return *new log4cplus::Logger(engineLogger(name));
}
