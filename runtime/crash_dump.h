// Crash dumps: when a fault reaches a thread with the structured-exception translator, a crash
// report is written into the product's crash-dump folder before the fault becomes a
// cwrpexception. The report is written inside the signal handler with async-signal-safe calls
// only; a failure is logged once the exception has left the handler. The settings are read once,
// when the program starts; at normal exit the oldest dumps of this program are deleted so that at
// most CrashDumpsMaxCount remain.
#pragma once

#include "platform/fault_signals.h"
#include "platform/win_types.h"

#include <string>

class CrashDumpInfo {
public:
    // Reads CrashDumpsEnabled, PRODUCT_ROOT_D, CrashDumpsLocation and CrashDumpsMaxCount from the
    // configuration key and creates the folder; never throws: any failure disables dumps.
    CrashDumpInfo();
    // Runs cleanUp.
    ~CrashDumpInfo();
    CrashDumpInfo(const CrashDumpInfo&) = delete;
    CrashDumpInfo& operator=(const CrashDumpInfo&) = delete;

    // directory\ + baseName + the local time "%04d%02d%02d_%02d%02d%02d.dmp"; when a dump of
    // that name exists already, "_2", "_3"... before ".dmp". Throws when dumps are disabled.
    const std::wstring& getFileName();
    // Deletes the oldest dumps of this program (by last-write time) beyond maxCount; other
    // programs' dumps, archives and folders stay. Silent on failure.
    void cleanUp();
    // Writes the report of the fault into a new dump file named as getFileName does, with
    // async-signal-safe calls only (for the translator inside the signal handler). A failure is
    // kept for logPendingDumpFailure.
    void writeFromSignalHandler(EXCEPTION_POINTERS* pointers);

    bool enabled = true;
    DWORD maxCount = 10;
    std::wstring directory;
    std::wstring baseName;
    std::wstring stamp;
    std::wstring fileName;
    // Made at start for the signal handler: the native path of directory\baseName, and the
    // offset of local time from UTC.
    std::string nativeStem;
    long utcOffsetSeconds = 0;
};

// The process's instance, made before main runs.
CrashDumpInfo& crashDumpInfo();

// Writes the report for the exception into a new file of mode 0600; failures are logged at
// level Error, never thrown.
void internalDumpMiniDump(const std::wstring& fileName, EXCEPTION_POINTERS* pointers,
                          DWORD dumpType);
// With dumps enabled: takes a new file name and, when the exception pointers are there, writes
// the dump.
void dumpOnStructuredException(EXCEPTION_POINTERS* pointers, CrashDumpInfo& info);
// The translator's dump hook: writeFromSignalHandler of the process's instance.
void dumpCrashReport(EXCEPTION_POINTERS* pointers);
// Logs, at level Error, a dump of this thread that failed inside the signal handler; the
// translator's guard calls it when its scope ends, outside the handler.
void logPendingDumpFailure();
