#pragma once
// Fault reports. A fault signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL) that arrives while a method
// of the module runs (inside a FaultReportScope) writes, when crash dumps are switched on, a
// text report into the panel's crash-dump folder, and then takes its normal course: the
// process ends as it would without the module. The handler never throws into the frames of
// the PHP engine. A fault outside a scope is passed on untouched.

#include <cstddef>
#include <cstdint>
#include <string>

struct CrashDumpSettings {
    bool enabled = false;
    std::string folder;        // <product root>/etc/crashdumps; never created here
    long utcOffsetSeconds = 0; // local time = UTC + offset
};

// True when the registry value GenerateLatchKeepCrashDumps is exactly "true".
bool crashDumpsEnabled();

// The switch and the folder as the registry gives them now, with the local time zone.
CrashDumpSettings currentCrashDumpSettings();

// Takes the settings for the faults to come (nothing is read from files inside the signal
// handler) and installs the handlers and the alternate signal stack the first time.
void armFaultReports(const CrashDumpSettings& settings);

// Puts back the signal actions that were in force before (the module is about to be unloaded).
void disarmFaultReports();

// Marks the running code as the module's own for the scope's length.
class FaultReportScope {
public:
    FaultReportScope() noexcept;
    ~FaultReportScope();
    FaultReportScope(const FaultReportScope&) = delete;
    FaultReportScope& operator=(const FaultReportScope&) = delete;
};

// "latchkeep_YYYYMMDD_HHMMSS.ffffff.dmp" for a moment of local time (seconds since 1970 in
// local time, microseconds); allocates nothing, so the signal handler can use it.
inline constexpr std::size_t kCrashDumpNameSize = 40;
void formatCrashDumpFileName(std::int64_t localSeconds, long microseconds,
                             char (&name)[kCrashDumpNameSize]);

// The crash-dump folder below a product root: "<root>/etc/crashdumps", or the relative
// "etc/crashdumps" when the root is empty.
std::string crashDumpFolder(const std::string& productRoot);
