/*
 * Writes a crash report file when a fault signal arrives while a FaultReportScope is open, then
 * passes the signal on to the handler that was there before. currentCrashDumpSettings builds the
 * settings from the configuration key. armFaultReports copies them into fixed globals that the
 * handler reads, and installs the handlers unless they are already installed. disarmFaultReports
 * restores the previous handlers, and scopes nest by counting g_scopeDepth up and down.
 */
#include "fault_report.h"

#include "config_registry.h"
#include "platform/crash_report_writer.h"
#include "platform/fault_signal_pass_on.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Read by the signal handler; written only outside it, on the engine's one thread.
volatile sig_atomic_t g_scopeDepth = 0;
bool g_enabled = false;
char g_folder[PATH_MAX] = {};
long g_utcOffset = 0;
bool g_installed = false;
// Indexed by signal number; each entry holds that signal's action from before installHandlers.
struct sigaction g_previous[NSIG];
platform::AlternateSignalStack* g_alternateStack = nullptr;

// Writes the report; every failure only means a shorter report or none.
void writeReport(int signal, const siginfo_t* info, const void* context) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char name[kCrashDumpNameSize];
    formatCrashDumpFileName(static_cast<std::int64_t>(now.tv_sec) + g_utcOffset, now.tv_nsec / 1000,
                            name);
    // Room for the folder (shorter than PATH_MAX, as armFaultReports ensures), the '/', and the
    // name with its NUL.
    char path[PATH_MAX + kCrashDumpNameSize + 1];
    const std::size_t folderLength = std::strlen(g_folder);
    std::memcpy(path, g_folder, folderLength);
    path[folderLength] = '/';
    std::memcpy(path + folderLength + 1, name, std::strlen(name) + 1);

    // O_NOFOLLOW refuses a symbolic link as the final name, and 0600 makes a new report readable
    // by its owner only.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return; // a missing folder means no report
    platform::writeCrashReport(fd, "latchkeep fault report", signal, info, context);
    ::close(fd);
}

void onFaultSignal(int signal, siginfo_t* info, void* context) {
    // A report is written only inside a scope while reports are enabled. The signal is passed on
    // in every case, so the earlier handler still runs.
    if (g_scopeDepth > 0 && g_enabled && info != nullptr)
        writeReport(signal, info, context);
    platform::passOnFaultSignal(g_previous[signal], signal, info, context);
}

void installHandlers() {
    // The alternate stack is set up before the handlers, because SA_ONSTACK lets them run on it
    // when the fault comes from an exhausted stack.
    g_alternateStack = new platform::AlternateSignalStack;
    // The first backtrace loads the unwinder; do it here, not inside a handler.
    platform::prepareCrashReports();
    for (int signal : kFaultSignals) {
        struct sigaction action {};
        action.sa_sigaction = onFaultSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        // Each signal's previous action is saved for passOnFaultSignal and for disarmFaultReports.
        sigaction(signal, &action, &g_previous[signal]);
    }
    g_installed = true;
}

} // namespace

void formatCrashDumpFileName(std::int64_t localSeconds, long microseconds,
                             char (&name)[kCrashDumpNameSize]) {
    char* at = name;
    for (const char* p = "latchkeep_"; *p != '\0'; ++p)
        *at++ = *p;
    char stamp[platform::kTimestampSize];
    platform::formatTimestamp(localSeconds, stamp);
    for (char c : stamp)
        *at++ = c;
    *at++ = '.';
    // The six digits are written from the right and zero-filled: 42 microseconds gives "000042".
    for (int i = 5; i >= 0; --i, microseconds /= 10)
        at[i] = static_cast<char>('0' + microseconds % 10);
    at += 6;
    for (const char* p = ".dmp"; *p != '\0'; ++p)
        *at++ = *p;
    *at = '\0';
}

std::string crashDumpFolder(const std::string& productRoot) {
    std::string folder = productRoot;
    // Trailing slashes are trimmed but a lone "/" is kept. "/opt/p//" gives
    // "/opt/p/etc/crashdumps", "/" gives "/etc/crashdumps", and "" gives the relative
    // "etc/crashdumps".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + "etc/crashdumps";
}

bool crashDumpsEnabled() {
    // Only the exact text "true" switches reports on.
    return readConfigRegistryValue("GenerateLatchKeepCrashDumps") == "true";
}

CrashDumpSettings currentCrashDumpSettings() {
    CrashDumpSettings settings;
    settings.enabled = crashDumpsEnabled();
    if (settings.enabled)
        settings.folder = crashDumpFolder(readConfigRegistryValue("PRODUCT_ROOT_D"));
    settings.utcOffsetSeconds = platform::localUtcOffsetSeconds();
    return settings;
}

void armFaultReports(const CrashDumpSettings& settings) {
    // A folder that does not fit switches reports off rather than writing elsewhere.
    const bool fits = settings.folder.size() < sizeof(g_folder);
    g_enabled = settings.enabled && fits;
    g_folder[0] = '\0';
    if (fits)
        std::memcpy(g_folder, settings.folder.c_str(), settings.folder.size() + 1);
    g_utcOffset = settings.utcOffsetSeconds;
    // Later calls only replace the settings; the handlers are installed once until
    // disarmFaultReports.
    if (!g_installed)
        installHandlers();
}

void disarmFaultReports() {
    if (!g_installed)
        return;
    for (int signal : kFaultSignals)
        sigaction(signal, &g_previous[signal], nullptr);
    // The stack is freed only after the previous actions are back, so no handler from this file is
    // still set to run on it.
    delete g_alternateStack;
    g_alternateStack = nullptr;
    g_enabled = false;
    g_installed = false;
}

FaultReportScope::FaultReportScope() noexcept {
    // A nested scope adds one more, and reports stay possible until the outermost scope closes.
    g_scopeDepth = g_scopeDepth + 1;
}

FaultReportScope::~FaultReportScope() {
    g_scopeDepth = g_scopeDepth - 1;
}
