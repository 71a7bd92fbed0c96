/*
 * Writes the fault report from a signal handler through ReportWriter, which gathers text in a
 * fixed buffer and emits it with write(2). writeCrashReport writes the header, the fault and
 * registers, flushes so backtrace_symbols_fd can write straight to the same descriptor in order,
 * then copies the memory map through the same buffer. The other functions supply what a handler
 * can't safely get itself: an early backtrace call, a date made by arithmetic alone, a UTC offset
 * taken beforehand, and a per-thread alternate stack.
 */
#include "platform/crash_report_writer.h"

#include "platform/fault_signals.h"

#include <cerrno>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace platform {
namespace {

// Frames past 64 are left out of the backtrace.
constexpr int kMaxFrames = 64;
constexpr std::size_t kAlternateStackSize = 256 * 1024;

// A line buffer that allocates nothing; the first failed write is kept.
class ReportWriter {
public:
    // The writer never closes fd; the caller keeps it.
    explicit ReportWriter(int fd) : fd_(fd) {}
    ReportWriter(const ReportWriter&) = delete;
    ReportWriter& operator=(const ReportWriter&) = delete;

    ReportWriter& text(const char* s) {
        while (*s != '\0')
            put(*s++);
        return *this;
    }
    ReportWriter& text(const char* s, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i)
            put(s[i]);
        return *this;
    }
    // Digits are made lowest first and written back reversed, with zeros padding to width, so
    // number(255, 16, 4) writes 00ff; at most 32 digits are produced.
    ReportWriter& number(unsigned long long value, unsigned base = 10, int width = 1) {
        char digits[32];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0 && count < 32);
        while (count < width && count < 32)
            digits[count++] = '0';
        while (count > 0)
            put(digits[--count]);
        return *this;
    }
    ReportWriter& signedNumber(long long value) {
        if (value < 0)
            put('-');
        // Negating in unsigned arithmetic also handles the most negative value, whose positive
        // form doesn't fit in long long.
        return number(value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                : static_cast<unsigned long long>(value));
    }
    ReportWriter& hex(unsigned long long value, int width = 1) {
        return text("0x").number(value, 16, width);
    }
    ReportWriter& upperHex(unsigned long long value, int width) {
        char digits[16];
        // Writes exactly width digits and drops higher ones, so upperHex(0x1F, 8) writes
        // 0x0000001F; width must not exceed 16.
        for (int i = width - 1; i >= 0; --i, value >>= 4)
            digits[i] = "0123456789ABCDEF"[value & 0xF];
        return text("0x").text(digits, static_cast<std::size_t>(width));
    }
    // Writes what is buffered; false once any write has failed.
    bool flush() {
        std::size_t done = 0;
        while (done < used_ && ok_) {
            const ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
            // An interrupted write is retried; a write of zero bytes counts as a failure with EIO
            // so the loop can't spin.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok_ = false;
                error_ = n < 0 ? errno : EIO;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // The buffer is emptied even after a failure, so put can keep going; those bytes are lost.
        used_ = 0;
        return ok_;
    }
    // Copies a file's bytes after what is buffered.
    void copyFile(const char* path) {
        // Flushing first keeps the order and frees buffer_, which the loop reuses for reading.
        if (!flush())
            return;
        const int source = ::open(path, O_RDONLY | O_CLOEXEC);
        // A file that can't be opened is skipped without marking the report failed.
        if (source < 0)
            return;
        ssize_t n;
        while ((n = ::read(source, buffer_, sizeof buffer_)) > 0 || (n < 0 && errno == EINTR)) {
            // An interrupted read leaves nothing to write, so the loop just reads again.
            used_ = n > 0 ? static_cast<std::size_t>(n) : 0;
            if (!flush())
                break;
        }
        ::close(source);
    }
    bool ok() const { return ok_; }
    int error() const { return error_; }

private:
    void put(char c) {
        // A full buffer is written before the next byte; even a failed write makes room, since
        // flush empties it.
        if (used_ == sizeof buffer_)
            flush();
        buffer_[used_++] = c;
    }

    int fd_;
    char buffer_[4096];
    std::size_t used_ = 0;
    bool ok_ = true;
    int error_ = 0;
};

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

void writeRegisters(ReportWriter& out, const void* context) {
#if defined(__x86_64__)
    // Each entry pairs a label with its index in the saved general registers; every value prints
    // as 16 hex digits.
    static constexpr struct {
        const char* name;
        int index;
    } kRegisters[] = {
        {"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP},    {"rax", REG_RAX}, {"rbx", REG_RBX},
        {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},    {"rdi", REG_RDI}, {"r8", REG_R8},
        {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11},    {"r12", REG_R12}, {"r13", REG_R13},
        {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL},
    };
    const greg_t* r = static_cast<const ucontext_t*>(context)->uc_mcontext.gregs;
    out.text("registers:\n");
    for (const auto& reg : kRegisters)
        out.text("  ")
            .text(reg.name)
            .text(" ")
            .hex(static_cast<unsigned long long>(r[reg.index]), 16)
            .text("\n");
#else
    (void)context;
    out.text("registers: not available on this processor\n");
#endif
}

void writeFault(ReportWriter& out, int signal, const siginfo_t& info, const void* context) {
    out.text("signal: ").number(static_cast<unsigned>(signal)).text(" (").text(signalName(signal));
    out.text("), code ").signedNumber(info.si_code).text("\n");
    out.text("exception code: ")
        .upperHex(exceptionCodeOfSignal(signal, info.si_code), 8)
        .text("\n");
    // An access fault names the data address and what the instruction did there; other faults
    // name the instruction.
    const auto address = reinterpret_cast<std::uintptr_t>(info.si_addr);
    // A positive si_code marks a fault raised by the kernel rather than a signal sent by a
    // process, so only then is there an access to describe.
    if ((signal == SIGSEGV || signal == SIGBUS) && info.si_code > 0 && context != nullptr) {
        // Only indices 0, 1 and 8 have names; other entries print an empty access.
        static constexpr const char* kAccess[] = {"read", "write", "", "",       "",
                                                  "",     "",      "", "execute"};
        out.text("data address: ").hex(address).text(" (");
        out.text(kAccess[faultAccessOfContext(context)]).text(")\n");
    } else {
        out.text("fault address: ").hex(address).text("\n");
    }
    if (context != nullptr)
        writeRegisters(out, context);
}

} // namespace

bool writeCrashReport(int fd, const char* title, int signal, const siginfo_t* info,
                      const void* context) {
    ReportWriter out(fd);
    char exe[512];
    // readlink adds no terminating null, so only length bytes are printed; a longer path is cut at
    // 512 bytes.
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe);
    out.text(title).text("\nprocess: ").number(static_cast<unsigned long>(::getpid()));
    if (length > 0)
        out.text(" ").text(exe, static_cast<std::size_t>(length));
    out.text("\nthread: ").number(static_cast<unsigned long>(::syscall(SYS_gettid))).text("\n");
    if (signal != 0 && info != nullptr)
        writeFault(out, signal, *info, context);
    out.text("backtrace:\n");
    // backtrace_symbols_fd writes to fd itself, so the buffer is emptied first to keep the header
    // ahead of the frames; after a failed write the backtrace is skipped.
    if (out.flush()) {
        void* frames[kMaxFrames];
        ::backtrace_symbols_fd(frames, ::backtrace(frames, kMaxFrames), fd);
    }
    out.text("memory map:\n");
    out.copyFile("/proc/self/maps");
    // errno is set from the first failure, since later calls may have changed it.
    if (!out.ok())
        errno = out.error();
    return out.ok();
}

void prepareCrashReports() {
    // Two frames suffice and the result is discarded.
    void* frames[2];
    ::backtrace(frames, 2);
}

void formatTimestamp(std::int64_t localSeconds, char (&stamp)[kTimestampSize]) {
    // Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
    std::int64_t days = (localSeconds >= 0 ? localSeconds : localSeconds - 86399) / 86400;
    const long secondOfDay = static_cast<long>(localSeconds - days * 86400);
    // Day 0 becomes 1 March of year 0, so February is the last month and a leap day ends the year;
    // an era is 400 years of 146097 days. For 0 seconds: days 719468, era 4, dayOfEra 135080,
    // yearOfEra 369, dayOfYear 306, monthIndex 10, giving 1 January 1970 and 19700101_000000.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    // Indexes 10 and 11 are January and February, which fall in the next civil year, hence the +1
    // below.
    const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const auto year = static_cast<long>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));

    char* at = stamp;
    // Writes the lowest width digits of value right to left, then advances; no null is added.
    const auto put = [&at](long value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            at[i] = static_cast<char>('0' + value % 10);
        at += width;
    };
    put(year, 4);
    put(month, 2);
    put(day, 2);
    *at++ = '_';
    put(secondOfDay / 3600, 2);
    put(secondOfDay / 60 % 60, 2);
    put(secondOfDay % 60, 2);
}

long localUtcOffsetSeconds() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // A failed conversion gives an offset of 0.
    return localtime_r(&now, &local) != nullptr ? local.tm_gmtoff : 0;
}

AlternateSignalStack::AlternateSignalStack() {
    stack_t current;
    // memory_ stays null in that case, so the destructor leaves the existing stack alone.
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0)
        return; // the thread has one already
    void* memory = ::mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED)
        return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAlternateStackSize;
    // memory_ is set only once the stack is installed; if installing fails the mapping is released
    // at once.
    if (::sigaltstack(&stack, nullptr) == 0)
        memory_ = memory;
    else
        ::munmap(memory, kAlternateStackSize);
}

AlternateSignalStack::~AlternateSignalStack() {
    if (memory_ == nullptr)
        return;
    stack_t off{};
    // The stack is disabled before unmapping so the thread never keeps a signal stack in freed
    // memory.
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory_, kAlternateStackSize);
}

} // namespace platform
