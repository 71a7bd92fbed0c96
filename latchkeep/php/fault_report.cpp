#include "fault_report.h"

#include "config_registry.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t kAlternateStackSize = 128 * 1024;

// Read by the signal handler; written only outside it, on the engine's one thread.
volatile sig_atomic_t g_scopeDepth = 0;
bool g_enabled = false;
char g_folder[PATH_MAX] = {};
long g_utcOffset = 0;
bool g_installed = false;
struct sigaction g_previous[NSIG];
void* g_alternateStack = nullptr;  // ours, when the thread had none

// A line buffer for the report that allocates nothing.
class ReportWriter {
public:
    explicit ReportWriter(int fd) : fd_(fd) {}
    ~ReportWriter() { flush(); }
    ReportWriter& text(const char* s) {
        while (*s != '\0') put(*s++);
        return *this;
    }
    ReportWriter& number(unsigned long long value, unsigned base = 10, int width = 1) {
        char digits[32];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0 && count < 32);
        while (count < width && count < 32) digits[count++] = '0';
        while (count > 0) put(digits[--count]);
        return *this;
    }
    ReportWriter& hex(unsigned long long value) { return text("0x").number(value, 16, 16); }
    void flush() {
        std::size_t done = 0;
        while (done < used_) {
            const ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        used_ = 0;
    }

private:
    void put(char c) {
        if (used_ == sizeof(buffer_)) flush();
        buffer_[used_++] = c;
    }
    int fd_;
    char buffer_[512];
    std::size_t used_ = 0;
};

const char* signalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
    }
    return "signal";
}

void writeRegisters(ReportWriter& out, const void* context) {
#if defined(__x86_64__)
    static const struct {
        const char* name;
        int index;
    } registers[] = {
        {"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
        {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
        {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
        {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL},
    };
    const auto* state = static_cast<const ucontext_t*>(context);
    out.text("registers:\n");
    for (const auto& r : registers)
        out.text("  ").text(r.name).text(" ").hex(state->uc_mcontext.gregs[r.index]).text("\n");
#else
    (void)out;
    (void)context;
#endif
}

void copyFile(int fd, const char* path) {
    const int source = ::open(path, O_RDONLY | O_CLOEXEC);
    if (source < 0) return;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(source, chunk, sizeof(chunk))) > 0) {
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(fd, chunk + done, static_cast<std::size_t>(n - done));
            if (w <= 0) break;
            done += w;
        }
        if (done < n) break;
    }
    ::close(source);
}

// Writes the report; every failure only means a shorter report or none.
void writeReport(int signal, const siginfo_t* info, const void* context) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char name[kCrashDumpNameSize];
    formatCrashDumpFileName(static_cast<std::int64_t>(now.tv_sec) + g_utcOffset, now.tv_nsec / 1000,
                            name);
    char path[PATH_MAX + kCrashDumpNameSize + 1];
    const std::size_t folderLength = std::strlen(g_folder);
    std::memcpy(path, g_folder, folderLength);
    path[folderLength] = '/';
    std::memcpy(path + folderLength + 1, name, std::strlen(name) + 1);

    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;  // a missing folder means no report
    {
        ReportWriter out(fd);
        out.text("latchkeep fault report\n");
        out.text("signal: ").number(static_cast<unsigned>(signal)).text(" (").text(signalName(signal)).text(")\n");
        out.text("signal code: ").number(static_cast<unsigned>(info->si_code < 0 ? -info->si_code : info->si_code));
        if (info->si_code < 0) out.text(" (negative)");
        out.text("\nfault address: ").hex(reinterpret_cast<std::uintptr_t>(info->si_addr)).text("\n");
        out.text("process: ").number(static_cast<unsigned>(::getpid()));
        out.text(" thread: ").number(static_cast<unsigned long>(::syscall(SYS_gettid))).text("\n");
        writeRegisters(out, context);
        out.text("backtrace:\n");
        out.flush();
        void* frames[64];
        backtrace_symbols_fd(frames, backtrace(frames, 64), fd);
        out.text("memory map:\n");
        out.flush();
        copyFile(fd, "/proc/self/maps");
    }
    ::close(fd);
}

// Lets the signal take the course it would have taken without this module.
void passOn(int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = g_previous[signal];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
        previous.sa_handler(signal);
        return;
    }
    ::signal(signal, SIG_DFL);
    // A fault recurs when the instruction runs again; a sent signal has to be sent again
    // (it stays pending until the handler returns).
    if (info == nullptr || info->si_code <= 0) ::raise(signal);
}

void onFaultSignal(int signal, siginfo_t* info, void* context) {
    if (g_scopeDepth > 0 && g_enabled && info != nullptr) writeReport(signal, info, context);
    passOn(signal, info, context);
}

void installHandlers() {
    void* memory = mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    stack_t current{};
    if (memory != MAP_FAILED) {
        if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
            stack_t stack{};
            stack.ss_sp = memory;
            stack.ss_size = kAlternateStackSize;
            if (sigaltstack(&stack, nullptr) == 0)
                g_alternateStack = memory;
            else
                munmap(memory, kAlternateStackSize);
        } else {
            munmap(memory, kAlternateStackSize);  // the thread has a stack of its own already
        }
    }
    // The first backtrace loads the unwinder; do it here, not inside a handler.
    void* frame[1];
    backtrace(frame, 1);
    for (int signal : kFaultSignals) {
        struct sigaction action{};
        action.sa_sigaction = onFaultSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, &g_previous[signal]);
    }
    g_installed = true;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
void civilFromDays(std::int64_t days, int& year, unsigned& month, unsigned& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

void putDigits(char*& at, long value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    at += width;
}

}  // namespace

void formatCrashDumpFileName(std::int64_t localSeconds, long microseconds,
                             char (&name)[kCrashDumpNameSize]) {
    const std::int64_t days = (localSeconds >= 0 ? localSeconds : localSeconds - 86399) / 86400;
    const long secondOfDay = static_cast<long>(localSeconds - days * 86400);
    int year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);

    char* at = name;
    for (const char* p = "latchkeep_"; *p != '\0'; ++p) *at++ = *p;
    putDigits(at, year, 4);
    putDigits(at, month, 2);
    putDigits(at, day, 2);
    *at++ = '_';
    putDigits(at, secondOfDay / 3600, 2);
    putDigits(at, secondOfDay / 60 % 60, 2);
    putDigits(at, secondOfDay % 60, 2);
    *at++ = '.';
    putDigits(at, microseconds, 6);
    for (const char* p = ".dmp"; *p != '\0'; ++p) *at++ = *p;
    *at = '\0';
}

std::string crashDumpFolder(const std::string& productRoot) {
    std::string folder = productRoot;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + "etc/crashdumps";
}

bool crashDumpsEnabled() { return readConfigRegistryValue("GenerateLatchKeepCrashDumps") == "true"; }

CrashDumpSettings currentCrashDumpSettings() {
    CrashDumpSettings settings;
    settings.enabled = crashDumpsEnabled();
    if (settings.enabled) settings.folder = crashDumpFolder(readConfigRegistryValue("PRODUCT_ROOT_D"));
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) settings.utcOffsetSeconds = local.tm_gmtoff;
    return settings;
}

void armFaultReports(const CrashDumpSettings& settings) {
    // A folder that does not fit switches reports off rather than writing elsewhere.
    const bool fits = settings.folder.size() < sizeof(g_folder);
    g_enabled = settings.enabled && fits;
    g_folder[0] = '\0';
    if (fits) std::memcpy(g_folder, settings.folder.c_str(), settings.folder.size() + 1);
    g_utcOffset = settings.utcOffsetSeconds;
    if (!g_installed) installHandlers();
}

void disarmFaultReports() {
    if (!g_installed) return;
    for (int signal : kFaultSignals) sigaction(signal, &g_previous[signal], nullptr);
    if (g_alternateStack != nullptr) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(g_alternateStack, kAlternateStackSize);
        g_alternateStack = nullptr;
    }
    g_enabled = false;
    g_installed = false;
}

FaultReportScope::FaultReportScope() noexcept { g_scopeDepth = g_scopeDepth + 1; }

FaultReportScope::~FaultReportScope() { g_scopeDepth = g_scopeDepth - 1; }
