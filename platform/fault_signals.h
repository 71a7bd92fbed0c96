// Hardware faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL) as structured exceptions. A thread that
// installs a translator gets each fault it causes handed to the translator, with the Windows
// exception code, on an alternate signal stack; the translator throws, and the exception
// leaves through the faulting instruction (code built with -fnon-call-exceptions). A fault on a
// thread without a translator takes the action that was in force before (normally the default:
// the process ends). A fault signal sent by a process (kill -SEGV) is never translated: it
// takes that action at once (fault_signal_pass_on.h).
//
// The translator runs inside the signal handler. Until it throws it may only make
// async-signal-safe calls: no allocation, no locks, no stdio, no logging (the crash report has
// its own writer for this, crash_report_writer.h). Whatever needs more is prepared before the
// fault, or recorded in fixed storage and done after the exception has left the handler. The
// throw itself is the one exception to the rule: the fault is synchronous, and turning it into
// a C++ exception is the purpose of the translator.
#pragma once

#include "platform/win_types.h"

#include <csignal>

constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
constexpr DWORD EXCEPTION_IN_PAGE_ERROR = 0xC0000006;
constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
constexpr DWORD EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E;
constexpr DWORD EXCEPTION_FLT_INEXACT_RESULT = 0xC000008F;
constexpr DWORD EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090;
constexpr DWORD EXCEPTION_FLT_OVERFLOW = 0xC0000091;
constexpr DWORD EXCEPTION_FLT_UNDERFLOW = 0xC0000093;
constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
constexpr DWORD EXCEPTION_INT_OVERFLOW = 0xC0000095;
constexpr DWORD EXCEPTION_PRIV_INSTRUCTION = 0xC0000096;
constexpr DWORD EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002;

struct EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    EXCEPTION_RECORD* ExceptionRecord;
    void* ExceptionAddress; // the faulting instruction
    DWORD NumberParameters;
    // Access violations: [0] 0 read, 1 write, 8 execute (0 when unknown); [1] the address.
    ULONG_PTR ExceptionInformation[15];
};

struct EXCEPTION_POINTERS {
    EXCEPTION_RECORD* ExceptionRecord;
    void* ContextRecord; // the ucontext_t of the faulting thread
    int Signal;
    const siginfo_t* SignalInfo;
};

using _se_translator_function = void (*)(unsigned int code, EXCEPTION_POINTERS* pointers);

// Installs the calling thread's translator (null: none) and returns the previous one.
_se_translator_function _set_se_translator(_se_translator_function translator);

namespace platform {
// The Windows exception code of a fault signal.
DWORD exceptionCodeOfSignal(int signal, int signalCode);
// What the faulting instruction did at the data address, from the handler's context (a
// ucontext_t): 0 read, 1 write, 8 execute.
ULONG_PTR faultAccessOfContext(const void* context);
} // namespace platform
