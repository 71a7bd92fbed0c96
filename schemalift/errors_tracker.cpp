/*
 * A log handler that notes whether any error-level message arrived while runTracked runs the work,
 * and turns that into the exit code.
 */
#include "schemalift/errors_tracker.h"

void SchemaLiftErrorsTracker::handle(LogLevel level, const std::wstring& /*text*/) {
    if (level == LogLevel::Error || level == LogLevel::Unexpected || level == LogLevel::Crash)
        errorsLogged = true;
}

int runTracked(const std::function<void()>& work) {
    SchemaLiftErrorsTracker tracker;
    work();
    return tracker.errorsLogged ? 1 : 0;
}
