/*
 * Turns hardware fault signals into calls to a per-thread translator that carry Windows exception
 * data. The first _set_se_translator call with a non-null translator installs one process-wide
 * handler for all four signals and saves each earlier action in g_previous. That same call gives
 * the calling thread an alternate stack, which later calls from that thread reuse while only
 * swapping the translator. onFault then either passes the signal on to the saved action or fills
 * an EXCEPTION_RECORD and calls the translator.
 */
#include "platform/fault_signals.h"

#include "platform/crash_report_writer.h"
#include "platform/fault_signal_pass_on.h"

#include <csignal>
#include <cstring>
#include <mutex>
#include <ucontext.h>

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

thread_local _se_translator_function t_translator = nullptr;
// Indexed by signal number and written only once, during installation.
struct sigaction g_previous[NSIG];

void onFault(int signal, siginfo_t* info, void* context) {
    const _se_translator_function translator = t_translator;
    // A signal sent by kill is no fault of the instruction the thread happens to run: it is
    // never made an exception, and ends the process as it would without the handler.
    if (translator == nullptr || platform::sentSignal(info)) {
        platform::passOnFaultSignal(g_previous[signal], signal, info, context);
        return;
    }
    // The exception leaves the handler without returning to the kernel: unblock the signal
    // so that the next fault of this thread is delivered too.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, signal);
    pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);

    EXCEPTION_RECORD record{};
    record.ExceptionCode = platform::exceptionCodeOfSignal(signal, info->si_code);
    auto* registers = static_cast<ucontext_t*>(context);
    record.ExceptionAddress = reinterpret_cast<void*>(registers->uc_mcontext.gregs[REG_RIP]);
    if (signal == SIGSEGV || signal == SIGBUS) {
        // Only memory faults carry parameters; for the other signals NumberParameters stays zero
        // from value initialisation.
        record.NumberParameters = 2;
        record.ExceptionInformation[0] = platform::faultAccessOfContext(context);
        record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
    }
    EXCEPTION_POINTERS pointers{&record, context, signal, info};
    translator(record.ExceptionCode, &pointers);
}

void installHandlers() {
    for (int signal : kFaultSignals) {
        struct sigaction action {};
        action.sa_sigaction = onFault;
        // SA_ONSTACK runs the handler on the thread's alternate stack, and SA_NODEFER leaves the
        // signal unblocked while the handler runs.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, &g_previous[signal]);
    }
}

} // namespace

_se_translator_function _set_se_translator(_se_translator_function translator) {
    if (translator != nullptr) {
        static std::once_flag installed;
        std::call_once(installed, installHandlers);
        // Created the first time this thread sets a non-null translator and kept until the thread
        // ends, even if the translator is cleared later.
        thread_local platform::AlternateSignalStack stack;
    }
    const _se_translator_function previous = t_translator;
    t_translator = translator;
    return previous;
}

namespace platform {

ULONG_PTR faultAccessOfContext(const void* context) {
    const auto* registers = static_cast<const ucontext_t*>(context);
    const auto error = static_cast<ULONG_PTR>(registers->uc_mcontext.gregs[REG_ERR]);
    // Bit 0x10 takes precedence over bit 0x2, so an error value of 0x12 gives 8, 0x2 gives 1 and
    // 0x4 gives 0.
    return (error & 0x10) ? 8 : ((error & 0x2) ? 1 : 0);
}

DWORD exceptionCodeOfSignal(int signal, int signalCode) {
    switch (signal) {
    case SIGSEGV:
        return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
        return signalCode == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
        return signalCode == ILL_PRVOPC ? EXCEPTION_PRIV_INSTRUCTION
                                        : EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
        switch (signalCode) {
        case FPE_INTDIV:
            return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF:
            return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV:
            return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF:
            return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND:
            return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES:
            return EXCEPTION_FLT_INEXACT_RESULT;
        default:
            // Any SIGFPE code not listed, such as FPE_FLTINV, is reported as an invalid
            // floating-point operation.
            return EXCEPTION_FLT_INVALID_OPERATION;
        }
    default:
        return EXCEPTION_ACCESS_VIOLATION;
    }
}

} // namespace platform
