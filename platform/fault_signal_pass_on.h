// What a fault-signal handler does with a signal that is not its to handle: it gives the
// signal the course it would have taken without the handler. One routine for every handler of
// SIGSEGV, SIGBUS, SIGFPE and SIGILL (the platform's fault signals, the lock files' guard, the
// PHP extension's fault reports), so that they agree however they were chained.
//
// Header-only and free of the rest of the platform: the lock-file library and the PHP
// extension, which link none of it, use it too. Async-signal-safe.
#pragma once

#include <csignal>
#include <pthread.h>

namespace platform {

// Whether the signal was sent by a process (kill, sigqueue, tgkill, raise), not raised by the
// instruction that was running: a sent fault signal has a code of zero or below (SI_USER,
// SI_QUEUE, SI_TKILL, ...); the kernel's own have positive codes, SI_KERNEL included.
inline bool sentSignal(const siginfo_t* info) {
    return info == nullptr || info->si_code <= 0;
}

// Hands the signal to `previous`, the action that was in force before the calling handler was
// installed: a handler is called; otherwise the default action is put back. A fault then
// recurs when the handler returns and the faulting instruction runs again, which takes the
// default action (the process ends). A sent signal would not recur: it is sent again and
// unblocked, so the process ends here, at the first signal, as it would without any handler
// (or goes on, when the signal was ignored before).
inline void passOnFaultSignal(const struct sigaction& previous, int signal, siginfo_t* info,
                              void* context) {
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        if (previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
               previous.sa_handler != nullptr) {
        previous.sa_handler(signal);
        return;
    }
    const bool sent = sentSignal(info);
    if (sent && (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN)
        return;
    // A fault cannot be ignored: the kernel forces the default action on it.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    if (!sent)
        return;
    ::raise(signal);
    // The handler runs with the signal blocked unless it was installed with SA_NODEFER.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
}

} // namespace platform
