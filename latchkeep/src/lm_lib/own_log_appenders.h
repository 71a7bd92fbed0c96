#pragma once
// The engine's logging configuration. The library configures it from the properties as it
// would, but for its file appenders (FileAppender, RollingFileAppender,
// DailyRollingFileAppender, TimeBasedRollingFileAppender): the file of each is opened by the
// engine, never through a link of its name and only when it is the process user's own plain
// file, made 0600 (0640 for a set-group-id folder's group) and narrowed when others may read
// it, and the library is handed the open file, at the first open and at every open after a
// rollover. The lock file of an appender with UseLockFile (LockFile, by default the log's name
// with ".lock") is opened by the same rule, made 0600 and narrowed to it, so that no other user
// can hold the lock every write waits for. A file the rule refuses leaves its appender out, with
// a line on the standard error naming the file.

#include <log4cplus/helpers/property.h>

// Configures the default logger hierarchy from the properties (of a property file: keys with
// "log4cplus."), as log4cplus::PropertyConfigurator does with no flags.
void configureLogging(const log4cplus::helpers::Properties& properties);

// Takes the engine's appenders out of every logger, so that no object of the engine's code is
// left in the library when the engine's module is unloaded (the library lives on to the end
// of the process).
void stopLogging();
