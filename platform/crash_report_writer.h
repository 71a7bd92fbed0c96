// The text report of a fault, written from inside a signal handler: the signal and its code,
// the Windows exception code, the fault address, the registers, a backtrace and the process's
// memory map (/proc/self/maps). Everything here is async-signal-safe: fixed buffers, write(2)
// straight to the descriptor, no allocation, no locks, no stdio. The runtime's crash dumps and
// the PHP extension's fault reports both write it; neither depends on the rest of the other.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace platform {

// Writes the report to fd: title on the first line, then the fault of signal (info and context
// as the handler got them). Signal 0, or a null info, gives the report of the calling thread
// without a fault. Returns false when a write failed; errno tells why.
bool writeCrashReport(int fd, const char* title, int signal, const siginfo_t* info,
                      const void* context);

// Loads what the backtrace needs, so that the first report does not load it inside a handler.
void prepareCrashReports();

// "YYYYMMDD_HHMMSS" of a moment given as seconds since 1970 in local time, without a
// terminating null; the time-zone offset has to be taken before, outside any handler.
inline constexpr std::size_t kTimestampSize = 15;
void formatTimestamp(std::int64_t localSeconds, char (&stamp)[kTimestampSize]);

// The offset of local time from UTC now, in seconds (not for signal handlers).
long localUtcOffsetSeconds();

// An alternate signal stack for the calling thread while the object lives, so that a fault
// from a stack overflow can still be handled; nothing when the thread has one already.
class AlternateSignalStack {
public:
    AlternateSignalStack();
    ~AlternateSignalStack();
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

private:
    void* memory_ = nullptr;
};

} // namespace platform
