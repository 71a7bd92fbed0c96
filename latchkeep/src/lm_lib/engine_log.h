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
