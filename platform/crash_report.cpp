#include "platform/crash_report.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

constexpr int kMaxFrames = 64;

// Writes all of the bytes, going on after interruptions.
bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool printf_(int fd, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool printf_(int fd, const char* format, ...) {
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    const int n = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    return n >= 0 &&
           writeAll(fd, line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
}

const char* signalName(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    default:
        return "signal";
    }
}

void writeRegisters(int fd, const void* context) {
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(context);
    const greg_t* r = uc->uc_mcontext.gregs;
    static constexpr struct {
        const char* name;
        int index;
    } kRegisters[] = {{"RIP", REG_RIP}, {"RSP", REG_RSP}, {"RBP", REG_RBP}, {"RAX", REG_RAX},
                      {"RBX", REG_RBX}, {"RCX", REG_RCX}, {"RDX", REG_RDX}, {"RSI", REG_RSI},
                      {"RDI", REG_RDI}, {"R8", REG_R8},   {"R9", REG_R9},   {"R10", REG_R10},
                      {"R11", REG_R11}, {"R12", REG_R12}, {"R13", REG_R13}, {"R14", REG_R14},
                      {"R15", REG_R15}, {"EFL", REG_EFL}};
    printf_(fd, "Registers:\n");
    for (std::size_t i = 0; i < sizeof kRegisters / sizeof kRegisters[0]; ++i)
        printf_(fd, "  %-3s %016llx%s", kRegisters[i].name,
                static_cast<unsigned long long>(r[kRegisters[i].index]), i % 3 == 2 ? "\n" : "");
    printf_(fd, "\n");
#else
    (void)context;
    printf_(fd, "Registers: not available on this processor\n");
#endif
}

void copyMemoryMap(int fd) {
    printf_(fd, "Memory map:\n");
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(maps, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0 && !writeAll(fd, buffer, static_cast<std::size_t>(n)))
            break;
    ::close(maps);
}

} // namespace

namespace platform {
void prepareCrashReports() {
    void* frames[2];
    ::backtrace(frames, 2);
}
} // namespace platform

BOOL MiniDumpWriteDump(HANDLE /*process*/, DWORD processId, HANDLE file, DWORD /*dumpType*/,
                       const MINIDUMP_EXCEPTION_INFORMATION* exception, void* /*userStreams*/,
                       void* /*callback*/) {
    const auto stream = platform::objectOf<platform::StreamObject>(file);
    const int fd = stream ? stream->descriptor() : -1;
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    char exe[512] = {};
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length > 0)
        exe[length] = 0;
    bool ok =
        printf_(fd, "Crash report\nProcess: %lu %s\n", static_cast<unsigned long>(processId), exe);
    const EXCEPTION_POINTERS* pointers = exception ? exception->ExceptionPointers : nullptr;
    ok = ok && printf_(fd, "Thread: %lu\n",
                       static_cast<unsigned long>(exception ? exception->ThreadId : 0));
    if (pointers != nullptr && pointers->ExceptionRecord != nullptr) {
        const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
        const int signal = pointers->Signal;
        const int code = pointers->SignalInfo ? pointers->SignalInfo->si_code : 0;
        ok = ok &&
             printf_(fd, "Signal: %d (%s), code %d\nException code: 0x%08lX\n", signal,
                     signalName(signal), code, static_cast<unsigned long>(record.ExceptionCode));
        ok = ok && printf_(fd, "Fault address: %p\n", record.ExceptionAddress);
        if (record.NumberParameters >= 2)
            ok = ok && printf_(fd, "Data address: 0x%llx (%s)\n",
                               static_cast<unsigned long long>(record.ExceptionInformation[1]),
                               record.ExceptionInformation[0] == 1   ? "write"
                               : record.ExceptionInformation[0] == 8 ? "execute"
                                                                     : "read");
        if (pointers->ContextRecord != nullptr)
            writeRegisters(fd, pointers->ContextRecord);
    }
    ok = ok && printf_(fd, "Backtrace:\n");
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, count, fd);
    copyMemoryMap(fd);
    if (!ok) {
        platform::setLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}
