// A fault signal sent to a program that takes signals only while it waits (blocked the rest of
// the time, unblocked by sigsuspend, pselect or ppoll for the wait alone), passed on by a
// handler that runs with the signal blocked, as the lock files' guard does. When the handler
// returns, the wait puts the program's mask back, with the signal blocked: a signal sent again
// then stays pending for good, and the program goes on past it. Each case is a child process,
// whose handlers are installed afresh over the action the case puts first.
#include "platform/fault_signals.h"
#include "platform/named_mutex_file_guard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How a child that got past its wait ends.
constexpr int kWentOn = 3;

std::string howItEnded(int status) {
    if (WIFSIGNALED(status))
        return std::string("by the signal ") + ::strsignal(WTERMSIG(status));
    if (WIFEXITED(status) && WEXITSTATUS(status) == kWentOn)
        return "went on past the wait";
    return "status " + std::to_string(status);
}

// SIGBUS sent while the program waits ends it by SIGBUS, as it would a program without
// handlers, whether the guard passes it on to the default action or through the platform's
// fault handlers installed before it; a program that ignored SIGBUS goes on.
TEST(FaultSignalPassOn, ASignalSentDuringAWaitEndsTheProgramAsItWouldWithoutHandlers) {
    const struct {
        const char* name;
        void (*before)(int); // the action before any handler of ours
        bool platformHandlers;
        bool ends; // by SIGBUS; else it goes on past the wait
    } cases[] = {
        {"default action", SIG_DFL, false, true},
        {"through the platform's fault handlers", SIG_DFL, true, true},
        {"ignored", SIG_IGN, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(30); // a child that waits for good ends by SIGALRM
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            // Whatever a sanitizer put first is replaced by the case's action.
            ::signal(SIGBUS, c.before);
            if (c.platformHandlers) { // installed by the first translator, kept after it
                _set_se_translator([](unsigned int code, EXCEPTION_POINTERS*) { throw code; });
                _set_se_translator(nullptr);
            }
            void* page =
                ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (page == MAP_FAILED)
                ::_exit(1);
            platform::lock_file_guard::watch(page, 4096);
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, SIGBUS);
            ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
            if (::write(ready[1], "1", 1) != 1)
                ::_exit(1);
            sigset_t duringTheWait;
            sigemptyset(&duringTheWait);
            ::sigsuspend(&duringTheWait);
            ::_exit(kWentOn);
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(::kill(child, SIGBUS), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(howItEnded(status), c.ends ? std::string("by the signal ") + ::strsignal(SIGBUS)
                                             : "went on past the wait");
    }
}

} // namespace
